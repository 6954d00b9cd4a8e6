"""The type stub `_native.pyi` against the module it describes: the same
functions, the same parameters in the same kinds with the same defaults as
the functions' text signatures, and results of the shapes the stub names."""
import ast
import inspect
import pathlib

import pytest

from quorvel_redlines import _native as q

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "python" / "quorvel_redlines" / "_native.pyi"
SAMPLES = ROOT / "samples"


def stub_functions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def module_functions():
    return {n: f for n, f in vars(q).items() if callable(f) and not n.startswith("_") and not isinstance(f, type)}


def stub_parameters(node):
    """(name, kind, default source or None) of a stub function, in order."""
    a = node.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
    out = [(p.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, d) for p, d in zip(positional, defaults)]
    out += [(p.arg, inspect.Parameter.KEYWORD_ONLY, None if d is None else ast.unparse(d))
            for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return out


def test_the_stub_names_every_function_of_the_module_and_no_other():
    assert sorted(stub_functions()) == sorted(module_functions())
    assert (ROOT / "python" / "quorvel_redlines" / "py.typed").exists()


@pytest.mark.parametrize("name", sorted(module_functions()))
def test_each_stub_signature_is_the_text_signature(name):
    node = stub_functions()[name]
    sig = inspect.signature(module_functions()[name])
    declared = stub_parameters(node)
    extra = [p for p in sig.parameters.values() if p.kind is inspect.Parameter.VAR_KEYWORD]
    named = [p for p in sig.parameters.values() if p.kind is not inspect.Parameter.VAR_KEYWORD]
    # The named parameters come first, in order, of the same kind and default;
    # a default the signature shows as `...` must have some default in the stub.
    assert [(n, k) for n, k, _ in declared[: len(named)]] == [(p.name, p.kind) for p in named]
    for (_, _, stub_default), p in zip(declared, named):
        if p.default is inspect.Parameter.empty:
            assert stub_default is None, p.name
        elif p.default is Ellipsis:
            assert stub_default is not None, p.name
        else:
            assert stub_default == repr(p.default), p.name
    # Only a function that collects extra keywords may declare more, as keywords.
    more = declared[len(named):]
    assert not more or extra
    assert all(k is inspect.Parameter.KEYWORD_ONLY for _, k, _ in more)


def conforms(value, annotation):
    """Whether a value has the shape of a stub annotation (the few forms the
    stub uses for results)."""
    if isinstance(annotation, ast.Constant) and annotation.value is None:
        return value is None
    if isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        return conforms(value, annotation.left) or conforms(value, annotation.right)
    if isinstance(annotation, ast.Name):
        return type(value).__name__ == annotation.id
    if isinstance(annotation, ast.Subscript):
        outer = annotation.value.id
        items = annotation.slice.elts if isinstance(annotation.slice, ast.Tuple) else [annotation.slice]
        if outer == "list":
            return isinstance(value, list) and all(conforms(v, items[0]) for v in value)
        if outer == "tuple":
            return isinstance(value, tuple) and len(value) == len(items) and all(
                conforms(v, t) for v, t in zip(value, items))
    raise AssertionError(f"unexpected annotation {ast.unparse(annotation)}")


def calls():
    a = (SAMPLES / "original.docx").read_bytes()
    b = (SAMPLES / "modified.docx").read_bytes()
    r = q.compare_documents(a, b)
    day = "2024-01-01T00:00:00Z"
    plan = '{"operations":[]}'
    return {
        "compare_documents": lambda: r,
        "get_revisions_json": lambda: q.get_revisions_json(r),
        "accept_revisions": lambda: q.accept_revisions(r),
        "reject_revisions": lambda: q.reject_revisions(r),
        "list_changes_json": lambda: q.list_changes_json(r),
        "accept_changes": lambda: q.accept_changes(r, "{}"),
        "reject_changes": lambda: q.reject_changes(r, "{}"),
        "docx_to_pdf": lambda: q.docx_to_pdf(a),
        "docx_to_png": lambda: q.docx_to_png(a, dpi=20),
        "render": lambda: q.render(a, pdf=False, png_dpi=20),
        "diff_render_json": lambda: q.diff_render_json(a, b, dpi=20),
        "source_sha256": lambda: q.source_sha256(a),
        "inspect_json": lambda: q.inspect_json(a),
        "edit_json": lambda: q.edit_json(a, plan),
        "preview_json": lambda: q.preview_json(a, plan),
        "parse_cli_json": lambda: q.parse_cli_json(["read", "x.docx"]),
        "capabilities_json": q.capabilities_json,
        "diff_json": lambda: q.diff_json(a, b, old_name="a", new_name="b", author="x", date=day),
        "diff_unified": lambda: q.diff_unified(a, "# Markdown"),
        "diff_view": lambda: q.diff_view(a, b, old_name="a", new_name="b", full_lines=True, accept_changes=True),
        "redline_documents": lambda: q.redline_documents(a, b, author="x", date=day),
        "redline_diff_json": lambda: q.redline_diff_json(r, name="a", author="x", date=day),
        "markdown": lambda: q.markdown(a),
        "read_view": lambda: q.read_view(r),
        "changed_view": lambda: q.changed_view(r, "quorvel"),
        "markdown_to_docx": lambda: q.markdown_to_docx("# Title"),
        "list_comments_json": lambda: q.list_comments_json(a),
        "append_json": lambda: q.append_json(a, b, "{}"),
        "validate_json": lambda: q.validate_json(a),
        "repair_json": lambda: q.repair_json(a),
        "update_fields": lambda: q.update_fields(a),
        "audit_json": lambda: q.audit_json(a),
        "audit_tracked_json": lambda: q.audit_tracked_json(a, r, "quorvel"),
        "scrub_json": lambda: q.scrub_json(a, "{}"),
    }


def test_results_have_the_shapes_the_stub_names():
    stubs = stub_functions()
    for name, call in calls().items():
        assert conforms(call(), stubs[name].returns), name
