"""Styles that two unrelated writers set apart: document defaults that one
writer states and the other leaves to the built-in values, a Normal style not
marked as the default, styles named but never defined. Each row is two small
python-docx documents of one shape, compared both ways: the accepted redline
compared with the modified lists no change, the rejected one with the
original neither, and a row whose shape really differs keeps a change."""
import io
import json
import pathlib
import re
import zipfile

import docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
import pytest

from quorvel_redlines import _native

PYDOCX_RPR = ('<w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi" '
              'w:cstheme="minorBidi"/><w:sz w:val="22"/><w:szCs w:val="22"/>'
              '<w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/>')
# The run defaults a Google Docs export states: every property written out,
# most of them at what no property reads.
STATED_RPR = ('<w:rFonts w:ascii="Arial" w:cs="Arial" w:eastAsia="Arial" w:hAnsi="Arial"/><w:b w:val="0"/>'
              '<w:i w:val="0"/><w:smallCaps w:val="0"/><w:strike w:val="0"/><w:color w:val="%s"/>'
              '<w:sz w:val="22"/><w:szCs w:val="22"/><w:u w:val="none"/><w:shd w:fill="auto" w:val="clear"/>'
              '<w:vertAlign w:val="baseline"/><w:lang w:val="en"/>')


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def repack(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def _rtl_off():
    rtl = OxmlElement("w:rtl")
    rtl.set(qn("w:val"), "0")
    return rtl


def document(words, rpr=None, styles_edit=None, first_style=None):
    """A python-docx document of the given paragraphs (the first in
    first_style where given) whose run defaults are rpr (python-docx's own
    when None), its styles part then edited."""
    d = docx.Document()
    for i, text in enumerate(words):
        # Google Docs states the direction of every run.
        p = d.add_paragraph(style=first_style if i == 0 else None)
        p.add_run(text)._r.get_or_add_rPr().append(_rtl_off())
    out = io.BytesIO()
    d.save(out)
    files = parts(out.getvalue())
    styles = files["word/styles.xml"].decode()
    if rpr is not None:
        styles = re.sub(r"(<w:rPrDefault><w:rPr>).*?(</w:rPr>)", lambda m: m.group(1) + rpr + m.group(2), styles, 1,
                        re.S)
    if styles_edit:
        styles = styles_edit(styles)
    files["word/styles.xml"] = styles.encode()
    return repack(files)


def listed(original, modified):
    return json.loads(_native.list_changes_json(_native.compare_documents(original, modified)))


ORIGINAL_WORDS = ["Harbour lantern meadow.", "Quarry orchard thistle."]
MODIFIED_WORDS = ["Satellite protocol network.", "Latency cluster payload.", "Router kernel module."]

# name -> (original's run defaults, modified's run defaults, whether the
# documents' text reads otherwise beyond its words).
DEFAULTS_ROWS = {
    # Black stated in the modified's defaults, automatic in the original's:
    # the merged Normal did not carry it, so accepting read automatic.
    "defaults in black": (None, STATED_RPR % "000000", True),
    "defaults in red": (None, STATED_RPR % "C00000", True),
    # Every property at what no property reads, the fonts and language aside.
    "defaults stating what none states": (None, STATED_RPR.replace('<w:color w:val="%s"/>', ""), True),
    "the same defaults": (None, PYDOCX_RPR, False),
    # No run defaults at all: Times New Roman at ten points in the
    # factory's language; the theme fonts and English of python-docx's
    # defaults could not be taken off by Normal.
    "no run defaults": (None, "", True),
    "no run defaults against the factory's": ("", '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>'
                                               '<w:sz w:val="20"/><w:lang w:val="en-US"/>', False),
}


@pytest.mark.parametrize("name", list(DEFAULTS_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_each_reading_shows_its_own_run_defaults(name, backwards):
    old, new, differs = DEFAULTS_ROWS[name]
    _reads_each_side_and_differs_as_pinned(document, old, new, differs, backwards)


def _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards):
    """Each reading of the redline lists nothing against its own document;
    the same words made under both edits list a change only where the row
    says the edit is a real one."""
    original, modified = make(ORIGINAL_WORDS, old), make(MODIFIED_WORDS, new)
    if backwards:
        original, modified = make(ORIGINAL_WORDS, new), make(MODIFIED_WORDS, old)
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []
    same_words = listed(make(ORIGINAL_WORDS, old), make(ORIGINAL_WORDS, new))
    assert bool(same_words) == differs


def _normal_unmarked(styles):
    """Normal not marked the default paragraph style, as LibreOffice may
    write it, with run properties of its own."""
    return styles.replace('<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>',
                          '<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/>'
                          '<w:rPr><w:sz w:val="24"/></w:rPr>', 1)


def _normal_named(document_xml):
    """Every paragraph naming Normal and its direction, as LibreOffice writes them."""
    return document_xml.replace(b"<w:p><w:r>", b'<w:p><w:pPr><w:pStyle w:val="Normal"/><w:bidi w:val="0"/></w:pPr><w:r>')


def _with_main(data, edit):
    files = parts(data)
    files["word/document.xml"] = edit(files["word/document.xml"])
    return repack(files)


def _large_normal(styles):
    return styles.replace('<w:name w:val="Normal"/>', '<w:name w:val="Normal"/><w:rPr><w:sz w:val="24"/></w:rPr>', 1)


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words).
NORMAL_ROWS = {
    # Paragraphs naming an unmarked Normal read as Normal's, as paragraphs
    # naming the default style do.
    "Normal unmarked, the same size": (_large_normal, _normal_unmarked, False),
    "Normal unmarked, another size": (None, _normal_unmarked, True),
}


@pytest.mark.parametrize("name", list(NORMAL_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_an_unmarked_normal_is_the_default_paragraph_style(name, backwards):
    old, new, differs = NORMAL_ROWS[name]
    make = lambda words, edit: _with_main(document(words, styles_edit=edit), _normal_named) if edit is new else \
        document(words, styles_edit=edit)
    original, modified = make(ORIGINAL_WORDS, old), make(MODIFIED_WORDS, new)
    if backwards:
        original, modified = make(ORIGINAL_WORDS, new), make(MODIFIED_WORDS, old)
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []
    assert bool(listed(make(ORIGINAL_WORDS, old), make(ORIGINAL_WORDS, new))) == differs



def _defaults_without_line(styles):
    """Paragraph defaults that state no line spacing: single lines."""
    return styles.replace('<w:pPrDefault><w:pPr><w:spacing w:after="200" w:line="276" w:lineRule="auto"/>',
                          '<w:pPrDefault><w:pPr><w:spacing w:after="200"/>', 1)


def _defaults_in_normal(styles):
    """No paragraph defaults; Normal states their spacing but the line."""
    edited = styles.replace('<w:pPrDefault><w:pPr><w:spacing w:after="200" w:line="276" w:lineRule="auto"/></w:pPr>'
                            '</w:pPrDefault>', '<w:pPrDefault/>', 1)
    edited = edited.replace('<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>',
                            '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
                            '<w:pPr><w:spacing w:after="200"/></w:pPr>', 1)
    assert edited.count("<w:pPrDefault/>") == 1
    return edited


def _title_line_left(styles):
    """Title's single line spacing left to what the defaults give."""
    edited = re.sub(r'(w:styleId="Title".*?)<w:spacing w:after="300" w:line="240" w:lineRule="auto"/>',
                    r'\1<w:spacing w:after="300"/>', styles, 1, re.S)
    assert edited != styles
    return edited


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). A style's spacing reads attribute by
# attribute: a line it states at what the defaults under it give is the line
# it would read without stating it.
SPACING_ROWS = {
    "a line stated at what the defaults give": (_defaults_without_line,
                                                lambda s: _title_line_left(_defaults_without_line(s)), False),
    # The spacing moved from the defaults into Normal, as a redline's
    # accepted reading holds it.
    "a line stated at what Normal gives": (_defaults_without_line,
                                           lambda s: _title_line_left(_defaults_in_normal(s)), False),
    "a line left to defaults that give another": (None, _title_line_left, True),
}


@pytest.mark.parametrize("name", list(SPACING_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_style_reads_its_spacing_attribute_by_attribute(name, backwards):
    old, new, differs = SPACING_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit, first_style="Title")
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


def _normal_stating(props):
    """Normal stating the given properties of its own."""
    return lambda styles: styles.replace('<w:name w:val="Normal"/>', '<w:name w:val="Normal"/>' + props, 1)


def _quote_stating(run):
    """Quote stating the given run properties before its own."""
    def edit(styles):
        edited = re.sub(r'(w:styleId="Quote".*?<w:rPr>)', lambda m: m.group(1) + run, styles, 1, re.S)
        assert edited != styles
        return edited
    return edit


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). A Normal style's language and run
# properties other than its fonts and sizes are its look too; a property
# stated at what its absence reads as is none.
STATED_ROWS = {
    "Normal in another language": (None, _normal_stating('<w:rPr><w:lang w:val="en-AU"/></w:rPr>'), True),
    "Normal stating the defaults' language": (None, _normal_stating('<w:rPr><w:lang w:val="en-US"/></w:rPr>'), False),
    "Normal in bold": (None, _normal_stating("<w:rPr><w:b/></w:rPr>"), True),
    "Normal stating bold off": (None, _normal_stating('<w:rPr><w:b w:val="0"/></w:rPr>'), False),
    # Automatic spacing is off where nothing states it, in any of the forms
    # of off.
    "Normal stating automatic spacing off": (
        _normal_stating('<w:pPr><w:spacing w:after="0"/></w:pPr>'),
        _normal_stating('<w:pPr><w:spacing w:after="0" w:afterAutospacing="0" w:beforeAutospacing="false"/>'
                        '</w:pPr>'), False),
    "Normal with automatic spacing": (
        _normal_stating('<w:pPr><w:spacing w:after="0"/></w:pPr>'),
        _normal_stating('<w:pPr><w:spacing w:after="0" w:afterAutospacing="1"/></w:pPr>'), True),
    # No kerning and no ligatures, as a redline writes them into a style
    # the original lacks where the original's defaults kern and join.
    "a style stating no kerning and no ligatures": (
        None, _quote_stating('<w:kern w:val="0"/><w14:ligatures w14:val="none"/>'), False),
    "a style with kerning": (None, _quote_stating('<w:kern w:val="16"/>'), True),
}
# Ligatures a style states alone are not read by the comparison: the row is
# a known fault, and says so when they are.
KNOWN_STATED_ROWS = {
    "a style with ligatures": (None, _quote_stating('<w14:ligatures w14:val="standardContextual"/>'), True),
}


@pytest.mark.parametrize("name", list(STATED_ROWS) + [
    pytest.param(name, marks=pytest.mark.xfail(strict=True, reason="ligatures a style states alone go unread"))
    for name in KNOWN_STATED_ROWS])
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_style_reads_what_it_states_and_what_it_leaves(name, backwards):
    old, new, differs = {**STATED_ROWS, **KNOWN_STATED_ROWS}[name]
    make = lambda words, edit: document(words, styles_edit=edit, first_style="Quote")
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


def _without_styles_part(data):
    """The document with no styles part: its text reads in the built-in defaults."""
    files = parts(data)
    del files["word/styles.xml"]
    files["word/_rels/document.xml.rels"] = re.sub(
        rb'<Relationship [^>]*Target="styles.xml"[^>]*/>', b"", files["word/_rels/document.xml.rels"])
    files["[Content_Types].xml"] = re.sub(rb'<Override PartName="/word/styles.xml"[^>]*/>', b"",
                                          files["[Content_Types].xml"])
    return repack(files)


# Normal stating some font slots of its own against a modified with no styles
# part: rejecting reads the other slots from the original's defaults, which
# the redline no longer holds.
ORIGINAL_NORMAL_FONTS = {
    "one theme slot": '<w:rPr><w:rFonts w:eastAsiaTheme="minorHAnsi"/><w:sz w:val="24"/></w:rPr>',
    "one plain slot": '<w:rPr><w:rFonts w:ascii="Arial"/></w:rPr>',
    "a language attribute": '<w:rPr><w:lang w:val="en-AU"/></w:rPr>',
}


@pytest.mark.parametrize("name", list(ORIGINAL_NORMAL_FONTS))
def test_each_reading_against_a_modified_without_styles_part(name):
    original = document(ORIGINAL_WORDS, styles_edit=_normal_stating(ORIGINAL_NORMAL_FONTS[name]))
    modified = _without_styles_part(document(MODIFIED_WORDS))
    redline = _native.compare_documents(original, modified)
    assert [c for c in listed(original, _native.reject_revisions(redline)) if c["id"].startswith("styles:")] == []
    assert [c for c in listed(modified, _native.accept_revisions(redline)) if c["id"].startswith("styles:")] == []


REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"

# Unrelated real documents (original, modified) whose styles parts set apart
# what each reading must keep: a comment style and a heading style the
# documents name and never define, a title whose single line spacing one
# side states, header, footer and list styles only the original defines,
# over document defaults of other languages, and a link style whose
# kerning only the defaults under Normal set apart.
REAL_PAIRS = [
    ("poi-52288", "pandoc-empty_field"),
    ("pandoc-compact-style-removal", "pandoc-golden-comments"),
    ("pandoc-golden-inline_images", "pandoc-headers"),
    ("poi-52288", "pandoc-golden-document-properties"),
    ("poi-HeaderFooterUnicode", "pandoc-image_with_textbox_caption"),
    ("poi-bug65649", "pydocx-tbl-having-tables"),
    # Defaults at twelve points against defaults stating no size: the
    # accepted Normal states the built-in ten points its original leaves
    # to nothing, and the second's defaults write fonts beside the theme
    # fonts that win over them.
    ("pydocx-doc-access-sections", "poi-60316"),
    # Styles the redline takes from the modified stating no kerning and no
    # ligatures where the original's defaults kern and join.
    ("pandoc-cross_reference", "pandoc-notes"),
    ("pydocx-sty-having-no-styles-part", "poi-NoHeadFoot"),
    # Normal in another language than the defaults under the other Normal.
    ("poi-Bug54771b", "poi-Bug54849"),
    # Normal stating automatic spacing off and zero indents over defaults
    # that state them on.
    ("poi-MultipleBodyBug", "poi-Bug54771b"),
    ("poi-unicode-path", "poi-MultipleBodyBug"),
    # A modified with no styles part: the original's Normal states one font
    # slot of its own over defaults the redline no longer holds.
    ("poi-bug57031", "poi-Bug60341"),
    # The same, where a style names a list: the accepted document's list
    # style names the modified's list under the redline's id, which reads
    # as the modified's own list of another id.
    ("pandoc-lists", "poi-60316"),
    # Paragraph defaults justified with widow control off against empty
    # ones, neither stating spacing: Normal states the difference.
    ("poi-61470", "pandoc-track_changes_move"),
    ("pandoc-track_changes_move", "poi-61470"),
    # Headings resting on Normal against headings resting on a base of
    # their own that states their fonts, spacing and tabs.
    ("pandoc-golden-lists_continuing", "poi-bug65738"),
    ("pandoc-golden-unicode", "poi-bug65738"),
    ("pandoc-compact-style-removal", "poi-bug65738"),
    ("poi-bug65738", "pandoc-sdt_elements"),
    ("pandoc-sdt_elements", "poi-bug65738"),
    # Headers and footers resting on a base of fonts, sizes and spacing in
    # one document and on Normal in the other.
    ("poi-bug65738", "poi-Bug54771a"),
    ("poi-FancyFoot", "pandoc-dummy_item_after_paragraph"),
    ("pandoc-dummy_item_after_paragraph", "poi-headerPic"),
    # An original whose styles part states no document defaults: its Normal
    # read the built-in ones, not the modified's fonts, sizes, language and
    # hyphenation the redline's defaults took.
    ("pandoc-ns0-reference", "pandoc-diagram"),
    ("pandoc-ns0-reference", "poi-WordWithAttachments"),
    ("pandoc-ns0-reference", "poi-ThreeColHead"),
    ("pandoc-ns0-reference", "pandoc-track_changes_scrubbed_metadata"),
    ("pandoc-track_changes_scrubbed_metadata", "pandoc-ns0-reference"),
    # A custom style moved off the base the original rests it on: that
    # base, unused in the redline, kept the modified's definition.
    ("pandoc-custom-style-reference", "pandoc-golden-custom_style_no_reference"),
    # Header and Footer stating the single lines the modified's Normal gives
    # them: left to Normal unrecorded, rejecting read the original's Normal.
    ("pandoc-comments", "pandoc-sdt_elements"),
    # A subtitle in italics on a heading base, against one on a title base in
    # bold that the original's title underlines: rejecting read the restored
    # title's bold and underline through the record.
    ("poi-bug65738", "pandoc-compact-style-removal"),
    ("poi-bug65738", "pandoc-golden-headers"),
    # A heading adopted from the modified stating its fonts by name and by
    # theme, which the redline writes in another attribute order: read by
    # that order, the fonts differed and a record of the theme colour the
    # two themes set apart stood.
    ("poi-NumberingWOverrides", "pandoc-lists"),
    ("poi-Bug66988", "pandoc-lists"),
    # A heading the modified rests on Normal kept on the original's base,
    # whose list and border accepting read until the heading stated them off.
    ("poi-MultipleBodyBug", "pandoc-block_quotes"),
    # The same with a title base whose border and character spacing the
    # modified's author and date lines rest off.
    ("pandoc-golden-lists_restarting", "pandoc-metadata_after_normal"),
    # Heading styles whose list the redline names by an id of its own:
    # compared again, the accepted headings name under a new id the list
    # definition the modified's name, and the records of lists read alike go.
    ("poi-61991", "pandoc-enumerated_headings"),
    # Normal, no default style, over defaults in Liberation Serif against a
    # modified with no document defaults: Normal stated the built-in size
    # and no font, so accepting read Liberation Serif.
    ("poi-zero-length", "pandoc-ns0-reference"),
    # Headings indented by their list, and a header and footer resting on
    # Normal, whose indent of nothing on every side hides the indent the
    # original's document defaults give, and on a base of no indent in the
    # modified: each reads the indent of its document.
    ("poi-MultipleBodyBug", "poi-bug65738"),
]


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("old,new", REAL_PAIRS)
def test_each_reading_of_unrelated_documents_reads_their_styles(old, new):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in (old, new))
    redline = _native.compare_documents(original, modified)
    styles = lambda a, b: [c for c in listed(a, b) if c["id"].startswith("styles:")]
    assert styles(modified, _native.accept_revisions(redline)) == []
    assert styles(original, _native.reject_revisions(redline)) == []


def _defaults_without_size(styles):
    """Run defaults that state no size: the built-in ten points."""
    edited = re.sub(r'(<w:rPrDefault><w:rPr>.*?)<w:sz w:val="22"/><w:szCs w:val="22"/>', r"\1", styles, 1, re.S)
    assert edited != styles
    return edited


def _normal_sized(size, defaults_size=None):
    """Normal stating the size, over defaults at defaults_size (none when None)."""
    def edit(styles):
        edited = _defaults_without_size(styles)
        if defaults_size:
            edited = edited.replace("<w:rPrDefault><w:rPr>", '<w:rPrDefault><w:rPr><w:sz w:val="%s"/>'
                                    '<w:szCs w:val="%s"/>' % (defaults_size, defaults_size), 1)
        return edited.replace('<w:name w:val="Normal"/>', '<w:name w:val="Normal"/><w:rPr><w:sz w:val="%s"/>'
                              '<w:szCs w:val="%s"/></w:rPr>' % (size, size), 1)
    return edit


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). A size nothing states is the built-in
# 20 half-points.
SIZE_ROWS = {
    # As the accepted reading of a redline over larger defaults holds it.
    "Normal at 20 over larger defaults, against no size": (_defaults_without_size, _normal_sized("20", "24"), False),
    "Normal at 20, against no size": (_defaults_without_size, _normal_sized("20"), False),
    "Normal at 24, against no size": (_defaults_without_size, _normal_sized("24"), True),
}


@pytest.mark.parametrize("name", list(SIZE_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_size_nothing_states_reads_as_the_built_in_one(name, backwards):
    old, new, differs = SIZE_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit)
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


def _paragraph_defaults(props):
    """Paragraph defaults stating props and no spacing (single lines, none
    after), as an East Asian template or pandoc's reference writes them."""
    def edit(styles):
        edited = styles.replace('<w:pPrDefault><w:pPr><w:spacing w:after="200" w:line="276" w:lineRule="auto"/>'
                                '</w:pPr></w:pPrDefault>', '<w:pPrDefault><w:pPr>%s</w:pPr></w:pPrDefault>' % props, 1)
        assert edited != styles
        return edited
    return edit


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). Neither side states spacing or a
# Normal of its own: the defaults' other paragraph properties are the look.
PARAGRAPH_DEFAULTS_ROWS = {
    # Justified with widow control off against nothing: Normal took no
    # record, so accepting read the original's justified paragraphs.
    "defaults justified, widow control off": (_paragraph_defaults(""), _paragraph_defaults(
        '<w:widowControl w:val="0"/><w:jc w:val="both"/>'), True),
    "defaults keeping lines together": (_paragraph_defaults(""), _paragraph_defaults("<w:keepLines/>"), True),
    # What no property states, written out.
    "defaults stating widow control on and left alignment": (
        _paragraph_defaults(""), _paragraph_defaults('<w:widowControl/><w:jc w:val="left"/>'), False),
}


@pytest.mark.parametrize("name", list(PARAGRAPH_DEFAULTS_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_paragraph_defaults_beyond_spacing_read_on_each_side(name, backwards):
    old, new, differs = PARAGRAPH_DEFAULTS_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit)
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


LIBERATION_RPR = ('<w:rFonts w:ascii="Liberation Serif" w:hAnsi="Liberation Serif" w:eastAsia="Arial Unicode MS" '
                  'w:cs="Arial Unicode MS"/><w:sz w:val="24"/><w:szCs w:val="24"/>')
FACTORY_RPR = ('<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="Times New Roman" '
               'w:cs="Times New Roman"/><w:sz w:val="20"/><w:szCs w:val="20"/>'
               '<w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/>')


def _unmarked_normal_over(rpr=None, normal_rpr=""):
    """Normal not marked the default paragraph style, as LibreOffice and
    Apache POI write it, stating normal_rpr over document defaults of run
    properties rpr and no paragraph properties (no document defaults at all
    when None)."""
    def edit(styles):
        if rpr is None:
            edited = re.sub(r"<w:docDefaults>.*?</w:docDefaults>", "", styles, 1, re.S)
        else:
            edited = re.sub(r"(<w:rPrDefault><w:rPr>).*?(</w:rPr>)", lambda m: m.group(1) + rpr + m.group(2), styles,
                            1, re.S)
            edited = re.sub(r"<w:pPrDefault>.*?</w:pPrDefault>", "<w:pPrDefault><w:pPr/></w:pPrDefault>", edited, 1,
                            re.S)
        normal = '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
        assert normal in edited and edited != styles
        own = "<w:rPr>%s</w:rPr>" % normal_rpr if normal_rpr else ""
        return edited.replace(normal, '<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/>' + own,
                              1)
    return edit


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). Normal is no default style, so the
# passes over styles other than the default one reconcile it; a side with no
# document defaults reads Times New Roman at ten points.
UNMARKED_NORMAL_ROWS = {
    # Normal took the built-in ten points and no font: accepting read the
    # original's Liberation Serif where the modified read Times New Roman.
    "defaults in Liberation Serif, against no defaults": (_unmarked_normal_over(LIBERATION_RPR),
                                                          _unmarked_normal_over(), True),
    "Normal in Liberation Serif, against no defaults": (
        _unmarked_normal_over(LIBERATION_RPR, LIBERATION_RPR), _unmarked_normal_over(), True),
    "defaults in Liberation Serif, against Normal in Arial": (
        _unmarked_normal_over(LIBERATION_RPR), _unmarked_normal_over(None, '<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>'),
        True),
    # The built-in defaults written out read as none.
    "the factory's defaults, against no defaults": (_unmarked_normal_over(FACTORY_RPR), _unmarked_normal_over(), False),
}


@pytest.mark.parametrize("name", list(UNMARKED_NORMAL_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_normal_not_marked_default_reads_the_fonts_of_each_side(name, backwards):
    old, new, differs = UNMARKED_NORMAL_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit)
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


def _heading_over(parent, heading, bases=()):
    """Heading 1 stating only heading, resting on parent; bases are the
    (id, base it rests on, properties[, name]) of styles of its own to rest
    on, each named by its id where no name is given."""
    def edit(styles):
        added = "".join('<w:style w:type="paragraph" w:customStyle="1" w:styleId="%s"><w:name w:val="%s"/>'
                        '<w:basedOn w:val="%s"/>%s</w:style>' % (base[0], base[3] if len(base) > 3 else base[0], base[1], base[2])
                        for base in bases)
        edited = re.sub(r'(<w:style w:type="paragraph" w:styleId="Heading1">.*?<w:basedOn w:val=")Normal(".*?'
                        r'<w:rsid w:val="\w+"/>).*?(</w:style>)',
                        lambda m: m.group(1) + parent + m.group(2) + heading + m.group(3), styles, 1, re.S)
        assert edited != styles
        return edited.replace("</w:styles>", added + "</w:styles>")
    return edit


def _heading_on(base=None, heading="", base_of_base=None):
    """Heading 1 stating only the given properties, resting on a style of
    its own stating base (on Normal where base is None); base_of_base, where
    given, is the properties of a style that base rests on."""
    bases = []
    if base_of_base is not None:
        bases.append(("HeadingRoot", "Normal", base_of_base, "Heading Root"))
    if base is not None:
        bases.append(("HeadingBase", "HeadingRoot" if base_of_base is not None else "Normal", base, "Heading Base"))
    return _heading_over("HeadingBase" if base is not None else "Normal", heading, bases)


HEADING_LOOK = ('<w:pPr><w:keepNext/><w:spacing w:before="240" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr>'
                '<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial"/><w:b/><w:sz w:val="32"/></w:rPr>')

# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). A style resting on another base reads
# what that base gives: accepting shows the modified's chain, rejecting the
# original's, though no record can carry the base itself.
BASE_ROWS = {
    "a heading moved onto a base that states its look": (
        _heading_on(heading=HEADING_LOOK),
        _heading_on('<w:pPr><w:keepNext/><w:tabs><w:tab w:val="left" w:pos="709"/></w:tabs>'
                    '<w:suppressAutoHyphens/><w:spacing w:before="240" w:after="120" w:line="276" '
                    'w:lineRule="auto"/></w:pPr><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>'
                    '<w:sz w:val="28"/></w:rPr>',
                    '<w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/></w:rPr>'), True),
    "the same look under another base": (
        _heading_on(heading=HEADING_LOOK),
        _heading_on('<w:pPr><w:keepNext/><w:spacing w:before="240" w:after="120"/></w:pPr>'
                    '<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial"/></w:rPr>',
                    '<w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/></w:rPr>'), False),
    # The heading states what it did; only the base underlines, in bold.
    "the same heading on a base in bold underline": (
        _heading_on(heading=HEADING_LOOK),
        _heading_on('<w:rPr><w:b/><w:u w:val="single"/><w:i/></w:rPr>', HEADING_LOOK), True),
    # The original's heading states the size its chain gives; the modified's
    # leaves it to a base in italics: only the italics differ.
    "a heading stating what its chain gives, against one on a base in italics": (
        _heading_on(heading='<w:rPr><w:b/><w:sz w:val="22"/></w:rPr>'),
        _heading_on('<w:rPr><w:i/></w:rPr>', '<w:rPr><w:b/></w:rPr>'), True),
    # A header off a base of fonts and sizes onto Normal, its tabs edited:
    # the fonts and sizes the modified's chain gives are stated too.
    "a header off a base of fonts onto Normal": (
        _heading_on('<w:pPr><w:tabs><w:tab w:val="left" w:pos="709"/></w:tabs><w:suppressAutoHyphens/></w:pPr>'
                    '<w:rPr><w:rFonts w:ascii="Times" w:hAnsi="Times"/><w:sz w:val="24"/></w:rPr>',
                    '<w:pPr><w:tabs><w:tab w:val="center" w:pos="4320"/></w:tabs></w:pPr>'),
        _heading_on(heading='<w:pPr><w:tabs><w:tab w:val="center" w:pos="4680"/></w:tabs>'
                            '<w:spacing w:after="0"/></w:pPr>'), True),
    "a heading two bases down": (
        _heading_on(heading=HEADING_LOOK),
        _heading_on('<w:pPr><w:jc w:val="center"/></w:pPr>', HEADING_LOOK,
                    '<w:rPr><w:caps/><w:color w:val="C00000"/><w:lang w:val="de-DE"/></w:rPr>'), True),
    # A base stating its font by theme and by name, the theme winning,
    # whatever order the two come in.
    "a heading moved onto a base stating its font by theme, then by name": (
        _heading_on(heading='<w:rPr><w:b/></w:rPr>'),
        _heading_on('<w:rPr><w:rFonts w:asciiTheme="majorHAnsi" w:ascii="Arial"/></w:rPr>',
                    '<w:rPr><w:b/></w:rPr>'), True),
    "a heading moved onto a base stating its font by name, then by theme": (
        _heading_on(heading='<w:rPr><w:b/></w:rPr>'),
        _heading_on('<w:rPr><w:rFonts w:ascii="Arial" w:asciiTheme="majorHAnsi"/></w:rPr>',
                    '<w:rPr><w:b/></w:rPr>'), True),
}


@pytest.mark.parametrize("name", list(BASE_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_style_on_another_base_reads_as_each_side(name, backwards):
    old, new, differs = BASE_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit, first_style="Heading 1")
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


BOLD_UNDERLINED = '<w:rPr><w:b/><w:bCs/><w:u w:val="single"/><w:sz w:val="28"/></w:rPr>'
BOLD_ITALIC_CAPS = '<w:rPr><w:b/><w:i/><w:caps/><w:strike/><w:vanish/><w:sz w:val="36"/></w:rPr>'
TURNED_OFF = ('<w:rPr><w:b w:val="0"/><w:bCs w:val="0"/><w:i w:val="0"/><w:caps w:val="0"/><w:strike w:val="0"/>'
              '<w:vanish w:val="0"/><w:u w:val="none"/><w:color w:val="C00000"/></w:rPr>')
OWN_COLOUR = '<w:rPr><w:color w:val="C00000"/></w:rPr>'

# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). The heading rests on another base in
# each document; a base gives toggles (bold, italics, caps, strike, hidden)
# and an underline that the heading turns off or leaves to it.
TOGGLE_BASE_ROWS = {
    "a heading turning off its base's bold and underline, against one on Normal": (
        _heading_over("Loud", TURNED_OFF, [("Loud", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Normal", OWN_COLOUR), True),
    "a heading leaving its base's bold and underline, against one on Normal": (
        _heading_over("Loud", OWN_COLOUR, [("Loud", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Normal", OWN_COLOUR), True),
    "a heading leaving bold to either of two bases": (
        _heading_over("Loud", OWN_COLOUR, [("Loud", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Louder", OWN_COLOUR, [("Louder", "Normal", BOLD_ITALIC_CAPS)]), True),
    "a heading turning off one base's look, leaving the other's": (
        _heading_over("Loud", TURNED_OFF, [("Loud", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Louder", OWN_COLOUR, [("Louder", "Normal", BOLD_ITALIC_CAPS)]), True),
    "a heading turning off the look of either of two bases": (
        _heading_over("Loud", TURNED_OFF, [("Loud", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Louder", TURNED_OFF, [("Louder", "Normal", BOLD_ITALIC_CAPS)]), True),
    "a heading turning off what a base two down gives": (
        _heading_over("Loud", TURNED_OFF, [("Loud", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Quiet", OWN_COLOUR, [("Louder", "Normal", BOLD_ITALIC_CAPS),
                                            ("Quiet", "Louder", '<w:pPr><w:jc w:val="center"/></w:pPr>')]), True),
    # The modified rests the heading on a base the original states in bold
    # underline too: rejecting reads that base as the original's.
    "a heading moved onto a base the original underlines": (
        _heading_over("Loud", TURNED_OFF, [("Loud", "Normal", BOLD_UNDERLINED),
                                           ("Louder", "Normal", BOLD_ITALIC_CAPS.replace("<w:b/>", '<w:b/><w:u w:val="single"/>'))]),
        _heading_over("Louder", OWN_COLOUR, [("Loud", "Normal", BOLD_UNDERLINED),
                                             ("Louder", "Normal", BOLD_ITALIC_CAPS)]), True),
    "a heading in italics moved onto a base the original underlines in bold": (
        _heading_over("Plain", '<w:rPr><w:i/><w:iCs/></w:rPr>',
                      [("Plain", "Normal", '<w:rPr><w:sz w:val="28"/></w:rPr>'),
                       ("Louder", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Louder", '<w:rPr><w:sz w:val="30"/></w:rPr>',
                      [("Plain", "Normal", '<w:rPr><w:sz w:val="28"/></w:rPr>'),
                       ("Louder", "Normal", '<w:rPr><w:b/><w:bCs/><w:color w:val="345A8A"/></w:rPr>')]), True),
    # A centred base the heading cannot take off: the redline rests the
    # heading on the modified's base, whose bold its restored record gives.
    "a heading in italics moved off a centred base": (
        _heading_over("Plain", '<w:rPr><w:i/><w:iCs/></w:rPr>',
                      [("Plain", "Normal", '<w:pPr><w:jc w:val="center"/></w:pPr><w:rPr><w:sz w:val="28"/></w:rPr>'),
                       ("Louder", "Normal", BOLD_UNDERLINED)]),
        _heading_over("Louder", '<w:rPr><w:sz w:val="30"/></w:rPr>',
                      [("Louder", "Normal", '<w:rPr><w:b/><w:bCs/><w:color w:val="345A8A"/></w:rPr>')]), True),
    "a heading leaving bold to a base the original states otherwise": (
        _heading_over("Loud", OWN_COLOUR, [("Loud", "Normal", BOLD_UNDERLINED),
                                           ("Louder", "Normal", '<w:rPr><w:i/><w:u w:val="double"/></w:rPr>')]),
        _heading_over("Louder", OWN_COLOUR, [("Loud", "Normal", BOLD_UNDERLINED),
                                             ("Louder", "Normal", BOLD_ITALIC_CAPS)]), True),
}


@pytest.mark.parametrize("name", list(TOGGLE_BASE_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_toggle_a_base_gives_reads_as_each_side(name, backwards):
    old, new, differs = TOGGLE_BASE_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit, first_style="Heading 1")
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


def _no_document_defaults(styles):
    """A styles part stating no document defaults: its text reads in Times
    New Roman at ten points, single lines, English."""
    edited = re.sub(r"<w:docDefaults>.*?</w:docDefaults>", "", styles, 1, re.S)
    assert edited != styles
    return edited


def _run_defaults(rpr):
    """Run defaults stating rpr alone."""
    def edit(styles):
        edited = re.sub(r"(<w:rPrDefault><w:rPr>).*?(</w:rPr>)", lambda m: m.group(1) + rpr + m.group(2), styles, 1,
                        re.S)
        assert edited != styles
        return edited
    return edit


_BUILT_IN_DEFAULTS = ('<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Times New Roman" '
                      'w:hAnsi="Times New Roman"/><w:sz w:val="20"/><w:szCs w:val="20"/><w:lang w:val="en-US"/>'
                      '</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" '
                      'w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>')

# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). A styles part with no document
# defaults reads the built-in ones, not those the redline takes from the
# other document: the records of its styles held the other's fonts,
# language and hyphenation, which it never read.
NO_DEFAULTS_ROWS = {
    "no defaults against python-docx's": (_no_document_defaults, None, True),
    "no defaults against defaults in another language and size": (
        _no_document_defaults, _run_defaults('<w:rFonts w:asciiTheme="minorHAnsi" w:hAnsiTheme="minorHAnsi"/>'
                                             '<w:sz w:val="24"/><w:lang w:val="fr-FR"/>'), True),
    "no defaults against defaults in Russian": (
        _no_document_defaults, _run_defaults('<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>'
                                             '<w:lang w:val="ru-RU" w:eastAsia="ru-RU"/>'), True),
    "no defaults against defaults in Calibri, Normal sized": (
        _no_document_defaults,
        lambda s: _normal_stating('<w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr>')(
            _run_defaults('<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/>')(s)), True),
    "no defaults against defaults suppressing hyphens": (
        _no_document_defaults, lambda s: s.replace("<w:pPrDefault><w:pPr>",
                                                   "<w:pPrDefault><w:pPr><w:suppressAutoHyphens/>", 1), True),
    "no defaults against the built-in ones stated": (
        _no_document_defaults, lambda s: re.sub(r"<w:docDefaults>.*?</w:docDefaults>", _BUILT_IN_DEFAULTS, s, 1,
                                                re.S), False),
}


@pytest.mark.parametrize("name", list(NO_DEFAULTS_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_styles_part_without_defaults_reads_the_built_in_ones(name, backwards):
    old, new, differs = NO_DEFAULTS_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit)
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)


def _block_documents(words, shape):
    """A python-docx document whose first paragraph takes "My Block", a
    style resting on "Block Base" (on "Body Text" where shape says so);
    Block Base indents its text, by 720 twips or by shape's indent."""
    from docx.enum.style import WD_STYLE_TYPE
    from docx.shared import Twips
    base_on, indent = shape
    d = docx.Document()
    base = d.styles.add_style("Block Base", WD_STYLE_TYPE.PARAGRAPH)
    base.base_style = d.styles["Normal"]
    base.paragraph_format.left_indent = Twips(indent)
    mine = d.styles.add_style("My Block", WD_STYLE_TYPE.PARAGRAPH)
    mine.base_style = d.styles[base_on]
    mine.font.bold = True
    for i, text in enumerate(words):
        d.add_paragraph(text, style="My Block" if i == 0 else None)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


# name -> (original's shape, modified's, whether the two read otherwise
# beyond their words). A style moved off a base the original rests it on
# leaves that base unused in the redline: its record was dropped as a style
# nothing uses, so rejecting gave the modified's base.
UNUSED_BASE_ROWS = {
    "a base left by its style, indented otherwise": (("Block Base", 720), ("Body Text", 1440), True),
    "a base kept by its style, indented otherwise": (("Block Base", 720), ("Block Base", 1440), True),
}


@pytest.mark.parametrize("name", list(UNUSED_BASE_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_base_the_original_rests_a_used_style_on_reads_as_its_own(name, backwards):
    old, new, differs = UNUSED_BASE_ROWS[name]
    _reads_each_side_and_differs_as_pinned(_block_documents, old, new, differs, backwards)


def _single_normal(run):
    """Normal stating single lines with no space after, and run; Header
    leaving its spacing to it."""
    def edit(styles):
        edited = _normal_stating('<w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>'
                                 '<w:rPr>%s</w:rPr>' % run)(styles)
        edited, found = re.subn(r'(w:styleId="Header".*?</w:tabs>)<w:spacing w:after="0" w:line="240" '
                                r'w:lineRule="auto"/>', r"\1", edited, 1, re.S)
        assert found == 1
        return edited
    return edit


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words). The modified's Normal gives Header
# the single lines the original's Header states: the redline's Header,
# recorded for Normal's run change, left them to Normal with no record, so
# rejecting read the original Normal's wider spacing.
PARENT_SPACING_ROWS = {
    "Header's spacing moved into Normal": (None, _single_normal('<w:sz w:val="24"/>'), True),
    "Header's spacing moved into Normal, Header spaced after": (
        None, lambda s: re.sub(r'(w:styleId="Header".*?</w:tabs>)', r'\1<w:spacing w:after="120"/>',
                               _single_normal('<w:sz w:val="24"/>')(s), 1, re.S), True),
}


@pytest.mark.parametrize("name", list(PARENT_SPACING_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_spacing_a_style_states_reads_on_each_side_when_its_parent_gives_it(name, backwards):
    old, new, differs = PARENT_SPACING_ROWS[name]
    make = lambda words, edit: document(words, styles_edit=edit, first_style="Header")
    _reads_each_side_and_differs_as_pinned(make, old, new, differs, backwards)



_LIST_AND_BORDER = ('<w:numPr><w:numId w:val="1"/></w:numPr>'
                    '<w:pBdr><w:bottom w:val="single" w:sz="12" w:space="1" w:color="auto"/></w:pBdr>')
_OWN_BORDER = '<w:pBdr><w:bottom w:val="double" w:sz="6" w:space="1" w:color="auto"/></w:pBdr>'


def _heading_bases(heading2_base, heading2_parts="", centred=True, spaced=False):
    """An edit giving Heading 1 a list and a border (and, when spaced,
    characters spaced apart), resting Heading 2 on heading2_base and
    centring it (when centred), with heading2_parts after its own
    keepLines."""

    def edit(styles):
        styles = re.sub(r'(<w:style [^>]*w:styleId="Heading1">.*?<w:keepLines/>)',
                        lambda m: m.group(1) + _LIST_AND_BORDER, styles, 1, re.S)
        if spaced:
            styles = re.sub(r'(<w:style [^>]*w:styleId="Heading1">.*?<w:color [^>]*/>)',
                            lambda m: m.group(1) + '<w:spacing w:val="5"/>', styles, 1, re.S)
        heading2 = re.search(r'<w:style [^>]*w:styleId="Heading2">.*?</w:style>', styles, re.S).group(0)
        edited = heading2.replace('<w:basedOn w:val="Normal"/>', f'<w:basedOn w:val="{heading2_base}"/>')
        edited = edited.replace("<w:keepLines/>", "<w:keepLines/>" + heading2_parts)
        if centred:
            edited = edited.replace('<w:outlineLvl w:val="1"/>', '<w:jc w:val="center"/><w:outlineLvl w:val="1"/>')
        assert edited != heading2
        return styles.replace(heading2, edited)

    return edit


# name -> the modified's Heading 2 edit. Heading 2 rests on Heading 1 in the
# original and on Normal in the modified, which centres it where no style of
# the original's chain states an alignment (none that could be stated off):
# the redline keeps it on Heading 1, whose list and border the modified's
# Heading 2 never had (accepting read them until the style stated them off).
REBASED_HEADING_ROWS = {
    "the base's list and border stated off": (_heading_bases("Heading1", centred=False), _heading_bases("Normal")),
    # The base's characters spaced apart are stated off as no spacing.
    "the base's character spacing stated off": (_heading_bases("Heading1", centred=False, spaced=True),
                                                _heading_bases("Normal", spaced=True)),
    # A border of its own in the modified is still read, and marked.
    "a border of its own": (_heading_bases("Heading1", centred=False), _heading_bases("Normal", _OWN_BORDER)),
}


def _heading2_look(data):
    styles = parts(data)["word/styles.xml"].decode()
    return re.search(r'<w:style [^>]*w:styleId="Heading2">.*?</w:style>', styles, re.S).group(0)


@pytest.mark.parametrize("name", list(REBASED_HEADING_ROWS))
def test_a_heading_moved_off_a_base_of_lists_and_borders_reads_as_each_document(name):
    original_edit, modified_edit = REBASED_HEADING_ROWS[name]
    original = document(["Heading words", "Body words"], styles_edit=original_edit, first_style="Heading 2")
    modified = document(["Heading words", "Body words"], styles_edit=modified_edit, first_style="Heading 2")
    redline = _native.compare_documents(original, modified)
    # Moving the heading off its base is a change of the heading's style.
    assert any(c["id"].startswith("styles:") for c in json.loads(_native.list_changes_json(redline)))
    styles = lambda a, b: [c for c in listed(a, b) if c["id"].startswith("styles:")]
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert styles(modified, accepted) == []
    assert styles(original, rejected) == []
    assert ('w:val="double"' in _heading2_look(accepted)) == (name == "a border of its own")


_LIST_INDENT = '<w:ind w:left="432" w:hanging="432"/>'


def _outline(original, words, own="", level=_LIST_INDENT, listed=True,
             normal='<w:ind w:left="0" w:firstLine="0"/>'):
    """A document of one heading of words in a style taking level 0 of a
    list that indents it (432 twips, hanging). The original's heading rests
    on Normal, which states its indent off where the document defaults
    indent paragraphs; the modified's on a base of its own ("Default"),
    under defaults of no indent, so the list's indent shows. The heading
    may state an indent of its own, its list's level another, and the
    heading may take no list, and the original's Normal state another
    indent."""
    d = docx.Document()
    d.add_paragraph(words)
    files = parts(_save(d))
    w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
    heading = ('<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="%s"/>'
               '<w:pPr>' + ('<w:numPr><w:numId w:val="77"/></w:numPr>' if listed else '') + own +
               '<w:outlineLvl w:val="0"/></w:pPr></w:style>')
    if original:
        defaults, styles = '<w:ind w:left="1134" w:hanging="567"/>', (
            '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
            '<w:pPr>' + normal + '</w:pPr></w:style>' + heading % "Normal")
    else:
        defaults, styles = '<w:spacing w:after="200"/>', (
            '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
            '<w:style w:type="paragraph" w:customStyle="1" w:styleId="Default"><w:name w:val="Default"/>'
            '<w:pPr><w:suppressAutoHyphens/></w:pPr></w:style>' + heading % "Default")
    files["word/styles.xml"] = (f'<w:styles {w}><w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault><w:pPrDefault>'
                                f'<w:pPr>{defaults}</w:pPr></w:pPrDefault></w:docDefaults>{styles}</w:styles>').encode()
    main = files["word/document.xml"].decode()
    files["word/document.xml"] = main.replace(
        "<w:p><w:r>", '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r>', 1).encode()
    numbering = files["word/numbering.xml"].decode()
    level = ('<w:abstractNum w:abstractNumId="90"><w:multiLevelType w:val="multilevel"/><w:lvl w:ilvl="0">'
             '<w:start w:val="1"/><w:numFmt w:val="none"/><w:pStyle w:val="Heading1"/><w:suff w:val="nothing"/>'
             '<w:lvlText w:val=""/><w:lvlJc w:val="left"/><w:pPr>' + level + '</w:pPr></w:lvl></w:abstractNum>')
    at = numbering.index("<w:num ") if "<w:num " in numbering else numbering.index("</w:numbering>")
    files["word/numbering.xml"] = (numbering[:at].replace("<w:abstractNum ", level + "<w:abstractNum ", 1) +
                                   '<w:num w:numId="77"><w:abstractNumId w:val="90"/></w:num>' + numbering[at:]).encode()
    return repack(files)


def _save(d):
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


# The redline keeps the heading on Normal, whose indent stated off would
# hide the list's: the heading states the indent its list gives, so each
# reading shows the indent of its document.
@pytest.mark.parametrize("reading", ["accept", "reject"])
def test_a_heading_indented_by_its_list_on_other_bases_reads_as_each_document(reading):
    original, modified = _outline(True, "Harbour lantern meadow."), _outline(False, "Satellite protocol network.")
    redline = _native.compare_documents(original, modified)
    if reading == "accept":
        assert listed(modified, _native.accept_revisions(redline)) == []
    else:
        assert listed(original, _native.reject_revisions(redline)) == []


def _heading1_indent(data):
    styles = parts(data)["word/styles.xml"].decode()
    heading = re.search(r'<w:style [^>]*w:styleId="Heading1">.*?</w:style>', styles, re.S).group(0)
    heading = re.sub(r"<w:pPrChange .*?</w:pPrChange>", "", heading, flags=re.S)
    found = re.search(r"<w:ind [^>]*>", heading)
    return found and found.group(0)


# name -> (the original's _outline options, the modified's, the indent the
# accepted heading states, or None where it states none). The headings rest
# on Normal in the original and on "Default" in the modified.
OTHER_BASE_INDENT_ROWS = {
    # The modified's heading states an indent over its list's: still marked.
    "an indent of the heading's own": ({}, {"own": '<w:ind w:left="720" w:hanging="360"/>'}, 'w:left="720"'),
    # The modified's list indents further than the original's: still marked.
    "a list indenting further": ({}, {"level": '<w:ind w:left="864" w:hanging="432"/>'}, 'w:left="864"'),
    # The modified's heading states an indent of nothing over its list's:
    # the accepted heading reads none, as Normal's does.
    "an indent of nothing over the list's": ({"level": '<w:ind w:left="864" w:hanging="432"/>'},
                                             {"own": '<w:ind w:left="0" w:firstLine="0"/>'}, 'w:left="0"'),
    # The original's defaults indent its heading, the modified's heading
    # states an indent of nothing: accepting states it.
    "an indent of nothing over the defaults'": ({"listed": False, "normal": ""},
                                                {"listed": False, "own": '<w:ind w:left="0" w:firstLine="0"/>'},
                                                'w:left="0"'),
    # No list: Normal's indent stated as nothing on every side and no
    # indent at all read alike, in each reading.
    "an indent of nothing and none": ({"listed": False}, {"listed": False}, None),
}


@pytest.mark.parametrize("reading", ["accept", "reject"])
@pytest.mark.parametrize("name", list(OTHER_BASE_INDENT_ROWS))
def test_a_heading_on_other_bases_reads_its_indent_as_each_document(name, reading):
    original_options, modified_options, accepted_indent = OTHER_BASE_INDENT_ROWS[name]
    original = _outline(True, "Harbour lantern meadow.", **original_options)
    modified = _outline(False, "Satellite protocol network.", **modified_options)
    redline = _native.compare_documents(original, modified)
    if reading == "accept":
        accepted = _native.accept_revisions(redline)
        assert listed(modified, accepted) == []
        indent = _heading1_indent(accepted)
        assert (indent is None) if accepted_indent is None else (accepted_indent in indent)
    else:
        assert listed(original, _native.reject_revisions(redline)) == []
