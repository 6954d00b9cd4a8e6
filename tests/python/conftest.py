"""Test-wide settings: pages are painted with the built-in faces only, so
that pixel and position checks do not depend on the machine's fonts (a test
that wants them runs a child process with the search on)."""
import os

os.environ["QUORVEL_SYSTEM_FONTS"] = "off"
