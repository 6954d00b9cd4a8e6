"""One runner per task of the quorvel command.

Each runner takes the task's args as the command-line parser hands them over
(every key present, absent values None) and returns the exit code. Outputs
are collected in an `Outputs` and committed only when all the work is done.
"""

from __future__ import annotations

import datetime as _dt
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable

from .. import _native
from .errors import FINDINGS, OK, PAGES_DIFFER, SUBSTITUTED, HostError, not_carried, usage
from .files import (MARKDOWN_SUFFIXES, Outputs, is_markdown_path, output_suffix, read_bytes, read_side, read_text,
                    read_word, refuse_legacy, refuse_suffix)
from .progress import Progress

Args = dict[str, Any]


def out(text: str) -> None:
    sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")


def note(text: str) -> None:
    sys.stderr.write(text.rstrip("\n") + "\n")


def say_none(text: str) -> None:
    """The one line a listing prints when it has nothing to list, on a terminal only (scripts see nothing)."""
    if sys.stdout.isatty():
        out(text)


# Every task that writes changes dates and signs them by one rule: --date, else
# SOURCE_DATE_EPOCH (for reproducible output), else now, in UTC; --author, else
# `git config user.name`, else "Redline".
DEFAULT_AUTHOR = "Redline"


def now_utc() -> str:
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is not None and epoch.strip():
        try:
            when = _dt.datetime.fromtimestamp(int(epoch.strip()), _dt.timezone.utc)
        except (ValueError, OverflowError, OSError):
            raise usage(f"SOURCE_DATE_EPOCH must be a whole number of seconds since 1970, not {epoch!r}") from None
        return when.strftime("%Y-%m-%dT%H:%M:%SZ")
    return _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def git_user() -> str:
    git = shutil.which("git")
    if git:
        try:
            name = subprocess.run([git, "config", "user.name"], capture_output=True, text=True, timeout=5,
                                  stdin=subprocess.DEVNULL).stdout.strip()
            if name:
                return name
        except (OSError, subprocess.SubprocessError):
            pass
    return DEFAULT_AUTHOR


def author_of(args: Args, key: str = "author") -> str:
    return args.get(key) or git_user()


def date_of(args: Args, key: str = "date") -> str:
    return args.get(key) or now_utc()


def page_name(base: Path, index: int, prefix: str | None = None) -> Path:
    stem = prefix if prefix is not None else base.stem
    return base.with_name(f"{stem}-page-{index + 1:02d}.png")


def json_lines(items: list[Any]) -> str:
    return "".join(json.dumps(item, ensure_ascii=False, separators=(",", ":")) + "\n" for item in items)


# ---------------------------------------------------------------------------
# compare

def compare(args: Args, progress: Progress) -> int:
    if args.get("mode") == "vovevizeda" or args.get("vovevizeda_faithful"):
        raise not_carried("--mode vovevizeda")
    if args.get("detail_threshold") is not None:
        raise not_carried("--detail-threshold")
    if args.get("no_paragraph_merge"):
        raise not_carried("--no-paragraph-merge")
    original = args.get("original") or args.get("original_pos")
    modified = args.get("modified") or args.get("modified_pos")
    if not original or not modified:
        raise usage("compare needs <MODIFIED> (or -m FILE)")
    old_fmt = args.get("old_format")
    new_fmt = args.get("new_format")
    output = args.get("output")
    if output is None:
        o, m = Path(original), Path(modified)
        output = str(o.with_name(f"{o.stem}_v_{m.stem}.docx"))
    # The extension names what is written: the redline, the redline rendered, or its changes as CriticMarkup.
    refuse_suffix(output, "compare", (".docx", ".pdf", ".png") + MARKDOWN_SUFFIXES)
    target = {".pdf": "pdf", ".png": "png", ".md": "md", ".markdown": "md"}.get(output_suffix(output), "docx")
    outputs = Outputs(args.get("force", False))
    if target != "png":
        outputs.check(output)
    else:
        outputs.check_folder(output)
    old = read_side(original, old_fmt)
    new = read_side(modified, new_fmt)
    author, date = author_of(args), date_of(args)
    if target == "md":
        text, _hunks = progress.call("comparing", _native.diff_json, old, new, old_name=Path(original).name,
                                     new_name=Path(modified).name, author=author, date=date, critic=True)
        outputs.add(output, text)
    else:
        if isinstance(old, str) or isinstance(new, str):
            redline = progress.call("comparing", _native.redline_documents, old, new, author=author, date=date)
        else:
            redline = progress.call("comparing", _native.compare_documents, old, new, author, date)
        if target == "docx":
            outputs.add(output, redline)
        else:
            base = Path(output)
            _render_to(outputs, progress, redline, base.with_suffix(".pdf") if target == "png" else base,
                       target == "pdf", target == "png", {}, png_prefix=base.stem)
    written = outputs.commit()
    if not args.get("quiet"):
        for path in written:
            note(f"wrote {path}")
    return OK


# ---------------------------------------------------------------------------
# changes, accept, reject, comments

def changes(args: Args, progress: Progress) -> int:
    items = json.loads(progress.call("listing changes", _native.list_changes_json, read_bytes(args["file"])))
    if args.get("json"):
        sys.stdout.write(json_lines(items))
        return OK
    if not items:
        say_none("no tracked changes")
    for c in items:
        text = c.get("text", "")
        # A change with no text of its own names what it marks: "(paragraph mark)".
        shown = json.dumps(text, ensure_ascii=False) if text else f"({str(c.get('target') or 'no text').replace('_', ' ')})"
        line = f"{c.get('id')}\t{c.get('kind')}\t{c.get('author', '')}\t{c.get('date', '')}\t{shown}"
        if c.get("move_name"):
            line += f"\tmove {c.get('move_name')} ({c.get('move_side', '')})"
        out(line)
    return OK


WORD_ONLY = (".docx",)


def _resolve(args: Args, progress: Progress, accept: bool) -> int:
    refuse_suffix(args["output"], "accept" if accept else "reject", WORD_ONLY,
                  "; `quorvel convert` renders the document it writes")
    outputs = Outputs(args.get("force", False))
    outputs.check(args["output"])
    docx = read_bytes(args["file"])
    selection = {k: args[k] for k in ("ids", "authors", "kinds") if args.get(k)}
    verb = "accepting" if accept else "rejecting"
    if selection:
        fn = _native.accept_changes if accept else _native.reject_changes
        result = progress.call(verb, fn, docx, json.dumps(selection))
    else:
        fn = _native.accept_revisions if accept else _native.reject_revisions
        result = progress.call(verb, fn, docx)
    outputs.add(args["output"], result)
    outputs.commit()
    return OK


def accept(args: Args, progress: Progress) -> int:
    return _resolve(args, progress, True)


def reject(args: Args, progress: Progress) -> int:
    return _resolve(args, progress, False)


def comments(args: Args, progress: Progress) -> int:
    items = json.loads(progress.call("listing comments", _native.list_comments_json, read_bytes(args["file"]),
                                     args.get("author"), bool(args.get("latest"))))
    if args.get("json"):
        sys.stdout.write(json_lines(items))
        return OK
    if not items:
        say_none("no comments")
    for c in items:
        head = f"c{c.get('id')}\t{c.get('author', '')}\t{c.get('date', '')}"
        if c.get("parent") is not None:
            head += f"\treply to c{c.get('parent')}"
        if c.get("done"):
            head += "\tresolved"
        out(head)
        if c.get("anchor_text"):
            out(f"  on {c.get('paragraph', '')}: {json.dumps(c['anchor_text'], ensure_ascii=False)}")
        for line in str(c.get("text", "")).splitlines() or [""]:
            out(f"  {line}")
    return OK


# ---------------------------------------------------------------------------
# convert

def _input_format(args: Args) -> str:
    fmt = args.get("from")
    if fmt in ("pdf", "png"):
        raise HostError(f"--from {fmt}: PDF and PNG cannot be read")
    if fmt:
        return fmt
    return "md" if is_markdown_path(args["file"]) else "docx"


CONVERT_SUFFIXES = {".docx": "docx", ".md": "md", ".markdown": "md", ".pdf": "pdf", ".png": "png"}


def _output_format(args: Args, source: str) -> str:
    """--to, else the output's extension; an extension naming another format, or none we write, is refused."""
    output = args.get("output")
    suffix = output_suffix(output) if output else ""
    named = CONVERT_SUFFIXES.get(suffix)
    target = args.get("to")
    if target == "markdown":
        target = "md"
    if suffix and named is None:
        raise HostError(f"{output}: convert writes .docx, .pdf, .png or .md, not {suffix}", 2)
    if target and named and named != target:
        raise HostError(f"{output}: the extension names {named}, but --to is {target}", 2)
    if target:
        return target
    if named:
        return named
    return "pdf" if source == "docx" else "docx"


def _render_kwargs(args: Args) -> dict[str, Any]:
    return {
        "revisions": args.get("revisions", "conventional"),
        "revision_palette": args.get("revision_palette"),
        "move_comments": bool(args.get("move_comments")),
        "changed_only": bool(args.get("changed_only")),
    }


# A page selection names at most this many pages; the renderer refuses pages past the end.
MAX_SELECTED_PAGES = 100_000


def page_indexes(spec: str | None) -> list[int] | None:
    """A page selection as the parser checked it ("3", "1-3,7") -> sorted zero-based indexes."""
    if spec is None:
        return None
    chosen: set[int] = set()
    for item in spec.split(","):
        first, _, last = item.strip().partition("-")
        lo, hi = int(first), int(last or first)
        if hi - lo + 1 + len(chosen) > MAX_SELECTED_PAGES:
            raise usage(f"--pages selects more than {MAX_SELECTED_PAGES} pages")
        chosen.update(range(lo - 1, hi))
    return sorted(chosen)


def _render_to(outputs: Outputs, progress: Progress, docx: bytes, base: Path, want_pdf: bool, want_png: bool,
               args: Args, png_prefix: str | None = None) -> tuple[str, list[dict[str, Any]]]:
    """Renders a document into base (PDF) and its PNG pages; returns the report and its fonts."""
    pages = page_indexes(args.get("pages")) if want_png else None
    pdf, pngs, report = progress.call(
        "rendering", _native.render, docx, pdf=want_pdf, png_dpi=float(args.get("dpi", 96.0)) if want_png else None,
        compress=bool(args.get("compress")), pages=pages, **_render_kwargs(args))
    if want_pdf and pdf is not None:
        outputs.add(base, pdf)
    for i, png in zip(pages if pages is not None else range(len(pngs)), pngs):
        outputs.add(page_name(base, i, png_prefix), png)
    try:
        fonts = json.loads(report).get("fonts", [])
    except (ValueError, AttributeError):
        fonts = []
    return report, fonts


def convert(args: Args, progress: Progress) -> int:
    path = args["file"]
    refuse_legacy(path)
    source = _input_format(args)
    target = _output_format(args, source)
    if args.get("resource_path"):
        raise not_carried("--resource-path")
    outputs = Outputs(args.get("force", False))
    output = args.get("output")
    stdout_markdown = target == "md" and output is None
    if output is None and not stdout_markdown:
        suffix = {"pdf": ".pdf", "png": ".png", "docx": ".docx"}[target]
        output = str(Path(path).with_suffix(suffix))
    png_only = target == "png" or (target == "pdf" and bool(args.get("png")) and not args.get("pdf"))
    if output is not None and not png_only:
        outputs.check(output)

    if output is not None and png_only:
        outputs.check_folder(output)
    # The report files may not be the output, nor each other: refused before any work.
    named = [output] if output is not None and not png_only else []
    for extra in ("report", "font_report"):
        if args.get(extra):
            outputs.check(args[extra])
            for other in named:
                if os.path.realpath(other) == os.path.realpath(args[extra]):
                    raise HostError(f"{Path(args[extra])}: two outputs of this run are one file", 2)
            named.append(args[extra])
    if source == "md":
        reference = read_bytes(args["reference_doc"]) if args.get("reference_doc") else None
        docx = progress.call("converting", _native.markdown_to_docx, read_text(path), reference=reference,
                             page=args.get("page", "letter"), author=author_of(args), date=date_of(args),
                             critic=not args.get("no_critic"), track_changes=args.get("track_changes", "all"))
    else:
        if args.get("reference_doc"):
            raise HostError("--reference-doc applies to Markdown input only")
        docx = read_word(path)
        track = args.get("track_changes", "all")
        if target == "docx" and track in ("accept", "reject"):
            fn = _native.accept_revisions if track == "accept" else _native.reject_revisions
            docx = progress.call(f"{track}ing changes", fn, docx)

    exit_code = OK
    if target == "md":
        # Markdown with the changes as CriticMarkup (all), or resolved (accept, reject).
        text = progress.call("converting", _native.markdown, docx, args.get("track_changes") or "all")
        if stdout_markdown:
            out(text)
        else:
            outputs.add(output, text)
    elif target == "docx":
        if args.get("update_fields"):
            docx, report = progress.call("updating fields", _native.update_fields, docx)
            fields = json.loads(report)
            for f in fields.get("fields", []) if not args.get("quiet") else []:
                out(f"{f.get('paragraph', '')}\t{f.get('kind', '')}\t{json.dumps(f.get('old', ''), ensure_ascii=False)} -> {json.dumps(f.get('new', ''), ensure_ascii=False)}")
            if args.get("report"):
                outputs.add(args["report"], report)
        outputs.add(output, docx)
    else:
        base = Path(output)
        want_png = target == "png" or bool(args.get("png"))
        want_pdf = not png_only
        report, fonts = _render_to(outputs, progress, docx, base.with_suffix(".pdf") if target == "png" else base,
                                   want_pdf, want_png, args, png_prefix=base.stem)
        if args.get("report"):
            outputs.add(args["report"], report)
        if args.get("font_report"):
            outputs.add(args["font_report"], json.dumps(fonts, ensure_ascii=False, separators=(",", ":")))
        substituted = [f for f in fonts if f.get("substituted")]
        if substituted and args.get("fail_on_substitution"):
            for f in substituted:
                note(f"font substituted: {f.get('requested')} -> {f.get('physical')}")
            exit_code = SUBSTITUTED
    outputs.commit()
    return exit_code


# ---------------------------------------------------------------------------
# diff

TEXT_VIEWS = ("github", "word", "normal", "context", "side-by-side")


def diff(args: Args, progress: Progress) -> int:
    if args.get("mode") == "vovevizeda":
        raise not_carried("--mode vovevizeda")
    if args.get("detail_threshold") is not None:
        raise not_carried("--detail-threshold")
    for key in ("reference_doc", "resource_path", "critic"):
        if args.get(key):
            raise not_carried("--" + key.replace("_", "-"))
    old_path, new_path = args["old"], args["new"]
    old = read_side(old_path, args.get("old_format"))
    new = read_side(new_path, args.get("new_format"))
    fmt = args.get("format", "patch")
    output = args.get("output")
    outputs = Outputs(args.get("force", False))
    if output and fmt not in TEXT_VIEWS:
        refuse_suffix(output, "diff", (".docx", ".pdf", ".png") + MARKDOWN_SUFFIXES + (".patch", ".diff", ".txt"))
    if output and not (fmt not in TEXT_VIEWS and args.get("output_format") == "png"):
        outputs.check(output)
    elif output:
        outputs.check_folder(output)
    names = {"old_name": Path(old_path).name, "new_name": Path(new_path).name}
    if fmt in TEXT_VIEWS:
        text = progress.call("comparing", _native.diff_view, old, new, format=fmt, context=int(args.get("context", 3)),
                             full_lines=bool(args.get("full_lines")), accept_changes=bool(args.get("accept_changes")),
                             **names)
        if output:
            outputs.add(output, text)
        else:
            sys.stdout.write(text)
        outputs.commit()
        return OK
    author, date = author_of(args), date_of(args)
    target = args.get("output_format")
    if output is None or target in (None, "md"):
        text, _hunks = progress.call("comparing", _native.diff_json, old, new, author=author, date=date,
                                     columns=int(args.get("columns", 72)), critic=fmt == "critic", **names)
        if output:
            outputs.add(output, text)
        else:
            sys.stdout.write(text)
    else:
        redline = progress.call("comparing", _native.redline_documents, old, new, author=author, date=date)
        if target == "docx":
            outputs.add(output, redline)
        else:
            base = Path(output)
            _render_to(outputs, progress, redline, base.with_suffix(".pdf") if target == "png" else base,
                       target == "pdf", target == "png", args, png_prefix=base.stem)
    outputs.commit()
    return OK


# ---------------------------------------------------------------------------
# inspect, read

def _table_grid(table: dict[str, Any]) -> list[str]:
    rows = table.get("rows", [])
    cols = max((len(r) for r in rows), default=0)
    widths = ",".join(str(w) for w in table.get("widths_dxa", []))
    lines = [f"table {table.get('index', 0)}: {len(rows)}x{cols} header_rows={table.get('header_rows', 0)} widths={widths}"]
    for row in rows:
        cells = []
        for cell in row:
            ids = ",".join(cell.get("paragraph_ids", []))
            cells.append(f"{ids}={cell.get('text', '')}".replace("\t", " ").replace("\n", " "))
        lines.append("\t".join(cells))
    return lines


def inspect(args: Args, progress: Progress) -> int:
    snapshot = progress.call("inspecting", _native.inspect_json, read_bytes(args["file"]))
    if args.get("json"):
        out(snapshot)
        return OK
    data = json.loads(snapshot)
    if args.get("tables"):
        for table in data.get("tables", []):
            for line in _table_grid(table):
                out(line)
        return OK
    summary = data.get("summary", {})
    out(f"{args['file']}  sha256 {data.get('source_sha256', '')}")
    out("  ".join(f"{k}={json.dumps(v)}" for k, v in summary.items()))
    for p in data.get("paragraphs", []):
        marks = "".join(m for m, on in (("#", p.get("numbered")), ("T", p.get("in_table")), ("B", p.get("page_break"))) if on)
        out(f"{p.get('id')}\t{p.get('style') or ''}\t{marks}\t{p.get('text', '')}")
    return OK


def read(args: Args, progress: Progress) -> int:
    path = args["file"]
    text, warnings = progress.call(
        "reading", _native.read_view, read_bytes(path), track_changes=args.get("track_changes"),
        comments=args.get("comments", "inline") == "inline", dates=bool(args.get("dates")),
        page_markers=not args.get("no_page_markers"), paragraphs=args.get("paragraphs"), head=args.get("head"),
        tail=args.get("tail"), changed=bool(args.get("changed")), by=args.get("by"), source=Path(path).name)
    for w in warnings:
        note(f"warning: {w}")
    out(text)
    return OK


# ---------------------------------------------------------------------------
# edit, add

def _edit(args: Args, progress: Progress, verb: str) -> int:
    from .. import EditPlanError

    path = args["file"]
    docx = read_bytes(path)
    author = author_of(args)
    date = date_of(args, "datetime")
    plan_file = bool(args.get("plan"))
    if plan_file:
        # The plan text goes to the engine as it stands; its author and date are read once the engine took it.
        plan = read_text(args["plan"])
    else:
        try:
            plan, notes = progress.call("planning", _native.flag_plan, verb, json.dumps(args.get("operations", [])),
                                        docx, author=author, date=date,
                                        existing=args.get("existing_revisions", "auto"))
        except ValueError as e:
            raise usage(str(e)) from None
        for n in notes:
            note(n)
    if args.get("dry_run"):
        # The edit runs in memory, so the report counts what the run would write; nothing is written.
        ok, clean, redline, report = progress.call("editing", _native.edit_json, docx, plan)
        if not ok:
            raise EditPlanError.from_json(report)
        sys.stdout.write(_native.report_jsonl(report))
        return OK
    src = Path(path)
    out_dir = Path(args["out_dir"]) if args.get("out_dir") else src.with_name(f"{src.stem}.edit")
    outputs = Outputs(args.get("force", False), own_dir=out_dir)
    editing = bool(args.get("editing_mode"))
    names = ["clean.docx", "report.jsonl"] if editing else ["redline.docx", "clean.docx", "patch.diff", "report.jsonl"]
    for name in names:
        outputs.check(out_dir / name)
    ok, clean, redline, report = progress.call("editing", _native.edit_json, docx, plan)
    if not ok:
        raise EditPlanError.from_json(report)
    if plan_file:
        author, date = _plan_author(plan, date)
    outputs.add(out_dir / "clean.docx", clean)
    if not editing:
        outputs.add(out_dir / "redline.docx", redline)
        # The patch is what `quorvel diff FILE clean.docx` shows, in the name of the edit's author.
        patch, _hunks = progress.call("writing the patch", _native.diff_json, docx, clean, old_name=src.name,
                                      new_name="clean.docx", author=author, date=date)
        outputs.add(out_dir / "patch.diff", patch)
    outputs.add(out_dir / "report.jsonl", _native.report_jsonl(report))
    if args.get("pdf") or args.get("png"):
        rendered = [("clean", clean)] if editing else [("redline", redline), ("clean", clean)]
        for stem, document in rendered:
            _render_to(outputs, progress, document, out_dir / f"{stem}.pdf", bool(args.get("pdf")),
                       bool(args.get("png")), args)
    outputs.commit()
    if not args.get("quiet"):
        out(progress.call("viewing", _native.changed_view, clean if editing else redline, author, accepted=editing,
                          source=src.name))
    return OK


def _plan_author(plan: str, date: str) -> tuple[str, str]:
    """The author and date a plan names; the date falls back to the run's."""
    try:
        data = json.loads(plan)
    except (ValueError, RecursionError):
        return "", date
    if not isinstance(data, dict):
        return "", date
    author, when = data.get("author"), data.get("date")
    return (author if isinstance(author, str) else "", when if isinstance(when, str) and when else date)


def edit(args: Args, progress: Progress) -> int:
    return _edit(args, progress, "edit")


def add(args: Args, progress: Progress) -> int:
    return _edit(args, progress, "add")


# ---------------------------------------------------------------------------
# capabilities, diff-render, append, validate, scrub, audit

def capabilities(args: Args, progress: Progress) -> int:
    out(_native.capabilities_json())
    return OK


def diff_render(args: Args, progress: Progress) -> int:
    out_dir = Path(args["out_dir"]) if args.get("out_dir") else None
    pages_json, a_pngs, b_pngs, overlays, _ra, _rb = progress.call(
        "rendering", _native.diff_render_json, read_bytes(args["a"]), read_bytes(args["b"]),
        float(args.get("dpi", 100.0)), not args.get("no_overlay"))
    pages = json.loads(pages_json)
    changed = [p for p in pages if p.get("only_in") or (p.get("changed_ratio") or 0) != 0 or p.get("changed_ratio") is None]
    if out_dir is not None:
        outputs = Outputs(args.get("force", False), own_dir=out_dir)
        for p in changed:
            i = p["index"]
            if i < len(a_pngs):
                outputs.add(out_dir / f"a-page-{i + 1:02d}.png", a_pngs[i])
            if i < len(b_pngs):
                outputs.add(out_dir / f"b-page-{i + 1:02d}.png", b_pngs[i])
            if overlays is not None and i < len(overlays) and overlays[i] is not None:
                outputs.add(out_dir / f"diff-page-{i + 1:02d}.png", overlays[i])
        outputs.add(out_dir / "diff.json", pages_json)
        outputs.commit()
    if args.get("json"):
        out(pages_json)
    elif not args.get("quiet"):
        for p in changed:
            where = f" only in {p['only_in']}" if p.get("only_in") else ""
            out(f"page {p['index'] + 1}: changed_ratio {p.get('changed_ratio')} bbox {p.get('bbox')}{where}")
    return PAGES_DIFFER if changed else OK


def append(args: Args, progress: Progress) -> int:
    files = args["files"]
    refuse_suffix(args["output"], "append", WORD_ONLY)
    outputs = Outputs(args.get("force", False))
    outputs.check(args["output"])
    options = json.dumps({
        "section_break": args.get("section_break", "next-page").replace("-", "_"),
        "keep_sections": bool(args.get("keep_sections")),
        "comments": "carry" if args.get("carry_comments") else "drop",
    })
    joined = read_bytes(files[0])
    for i, path in enumerate(files[1:], start=2):
        joined, warnings = progress.call(f"appending {i}/{len(files)}", _native.append_json, joined, read_bytes(path), options)
        for w in json.loads(warnings):
            note(f"warning: {path}: {w}")
    outputs.add(args["output"], joined)
    outputs.commit()
    if not args.get("quiet"):
        note(f"wrote {args['output']}")
    return OK


def _finding_line(f: dict[str, Any]) -> str:
    where = f.get("part", "")
    if f.get("path"):
        where += f" {f['path']}"
    return f"{f.get('code')}\t{where}\t{f.get('message', '')}"


def validate(args: Args, progress: Progress) -> int:
    docx = read_bytes(args["file"])
    outputs = Outputs(args.get("force", False))
    if args.get("repair"):
        refuse_suffix(args["repair"], "validate --repair", WORD_ONLY)
        outputs.check(args["repair"])
    if args.get("original"):
        findings = json.loads(progress.call("auditing tracked edits", _native.audit_tracked_json,
                                            read_bytes(args["original"]), docx, args.get("author")))
    elif args.get("repair"):
        repaired, result = progress.call("repairing", _native.repair_json, docx)
        outputs.add(args["repair"], repaired)
        outputs.commit()
        findings = json.loads(result).get("remaining", [])
    else:
        findings = json.loads(progress.call("validating", _native.validate_json, docx))
    if args.get("json"):
        sys.stdout.write(json_lines(findings))
    else:
        if not findings and not args.get("quiet"):
            say_none("no findings")
        for f in findings:
            out(_finding_line(f))
    return FINDINGS if findings else OK


def scrub(args: Args, progress: Progress) -> int:
    refuse_suffix(args["output"], "scrub", WORD_ONLY)
    outputs = Outputs(args.get("force", False))
    outputs.check(args["output"])
    selection = {k: args.get(k) for k in ("author_alias", "rsids", "docprops", "comments")}
    if not any(selection.values()):
        selection = {"author_alias": "Author", "rsids": True, "docprops": True, "comments": True}
    selection = {k: (v if k == "author_alias" else bool(v)) for k, v in selection.items()}
    outputs.add(args["output"], progress.call("scrubbing", _native.scrub_json, read_bytes(args["file"]), json.dumps(selection)))
    outputs.commit()
    return OK


def audit(args: Args, progress: Progress) -> int:
    rules = [r.strip() for value in args.get("rules") or [] for r in value.split(",") if r.strip()] or None
    report = progress.call("auditing", _native.audit_json, read_bytes(args["file"]), rules)
    data = json.loads(report)
    if args.get("json"):
        out(report)
    else:
        for f in data.get("findings", []):
            out(f"{f.get('severity')}\t{f.get('code')}\t{f.get('location', '')}\t{f.get('message', '')}")
    failing = ("error", "warning") if args.get("strict") else ("error",)
    return FINDINGS if any(f.get("severity") in failing for f in data.get("findings", [])) else OK


RUNNERS: dict[str, Callable[[Args, Progress], int]] = {
    "compare": compare,
    "changes": changes,
    "accept": accept,
    "reject": reject,
    "convert": convert,
    "diff": diff,
    "inspect": inspect,
    "read": read,
    "edit": edit,
    "add": add,
    "capabilities": capabilities,
    "diff-render": diff_render,
    "comments": comments,
    "append": append,
    "validate": validate,
    "scrub": scrub,
    "audit": audit,
}
