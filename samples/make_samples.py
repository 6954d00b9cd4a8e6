"""Writes the two sample documents of the demo: a short services agreement
(original.docx) and a revised draft of it (modified.docx).

The revision changes a few words, inserts one paragraph, deletes one
clause and moves one paragraph, so that a comparison of the two shows every
kind of tracked change. The output is reproducible: document properties and ZIP entry dates
are fixed.

Run from anywhere: python3 samples/make_samples.py
"""
import datetime
import io
import pathlib
import zipfile

import docx

HERE = pathlib.Path(__file__).resolve().parent
FIXED_TIME = datetime.datetime(2024, 1, 1, 9, 0, 0)

TITLE = "Services Agreement"

ORIGINAL = [
    ("Heading 1", TITLE),
    (None, "This Services Agreement is made between Northwind Traders Ltd "
           "(the Client) and Harbour Analytics LLP (the Supplier)."),
    ("Heading 2", "1. Services"),
    (None, "The Supplier shall provide the data analysis services described in "
           "Schedule A with reasonable skill and care."),
    ("Heading 2", "2. Payment"),
    (None, "The Client shall pay each invoice within thirty (30) days of receipt. "
           "Late payments bear interest at two percent per month."),
    ("Heading 2", "3. Confidentiality"),
    (None, "Each party shall keep the other party's confidential information "
           "secret and use it only for the purposes of this Agreement."),
    ("Heading 2", "4. Term"),
    (None, "This Agreement starts on the date of signature and continues for "
           "twelve months."),
    (None, "Either party may renew this Agreement by written notice given one "
           "month before it ends."),
    ("Heading 2", "5. Governing law"),
    (None, "This Agreement is governed by the laws of England and Wales."),
    (None, "Signed for the Client: ____________    Signed for the Supplier: ____________"),
]

MODIFIED = [
    ("Heading 1", TITLE),
    (None, "This Services Agreement is made between Northwind Traders Ltd "
           "(the Client) and Harbour Analytics LLP (the Supplier)."),
    ("Heading 2", "1. Services"),
    # A few words changed.
    (None, "The Supplier shall provide the data analysis and reporting services "
           "described in Schedule A with all reasonable skill and care."),
    ("Heading 2", "2. Payment"),
    (None, "The Client shall pay each invoice within forty-five (45) days of receipt. "
           "Late payments bear interest at one percent per month."),
    # The confidentiality clause is deleted, heading and all.
    ("Heading 2", "4. Term"),
    # The renewal paragraph now comes first: the start paragraph moved below it.
    (None, "Either party may renew this Agreement by written notice given one "
           "month before it ends."),
    (None, "This Agreement starts on the date of signature and continues for "
           "twelve months."),
    # An insurance paragraph is inserted.
    (None, "The Supplier shall maintain professional indemnity insurance of at "
           "least one million pounds for the whole term."),
    ("Heading 2", "5. Governing law"),
    (None, "This Agreement is governed by the laws of England and Wales."),
    (None, "Signed for the Client: ____________    Signed for the Supplier: ____________"),
]


def build(paragraphs) -> bytes:
    document = docx.Document()
    props = document.core_properties
    props.author = "Sample Author"
    props.last_modified_by = "Sample Author"
    props.created = FIXED_TIME
    props.modified = FIXED_TIME
    props.revision = 1
    props.title = TITLE
    for style, text in paragraphs:
        if style is None:
            document.add_paragraph(text)
        else:
            document.add_paragraph(text, style=style)
    buffer = io.BytesIO()
    document.save(buffer)
    return reproducible(buffer.getvalue())


def reproducible(package: bytes) -> bytes:
    """The same package with every entry dated 1980-01-01, in the same order."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(package)) as source, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            entry = zipfile.ZipInfo(info.filename, date_time=(1980, 1, 1, 0, 0, 0))
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o100644 << 16
            target.writestr(entry, source.read(info.filename))
    return out.getvalue()


def main() -> None:
    for name, paragraphs in (("original.docx", ORIGINAL), ("modified.docx", MODIFIED)):
        path = HERE / name
        path.write_bytes(build(paragraphs))
        print(f"wrote {path}")


if __name__ == "__main__":
    main()
