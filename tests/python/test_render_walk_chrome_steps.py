"""The body walk and the page chrome of the renderer on small built
documents, read back from the render report's page texts and the PDF's
word boxes (pdftotext -bbox): the line a page-break-only paragraph leaves,
and the text layer of pictures that hold laid-out formulas."""
import shutil

import pytest

from test_render_page_steps import EXACT_12, filler, p, report, settings_doc

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

SECT = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:bottom="1440" w:left="1440" '
        'w:right="1440" w:header="0" w:footer="0"/></w:sectPr>')


# --- a paragraph of nothing but a page break ---------------------------------

def break_only(run_sz, mark_sz=None):
    mark = f'<w:pPr><w:rPr><w:sz w:val="{mark_sz}"/></w:rPr></w:pPr>' if mark_sz else ""
    return f'<w:p>{mark}<w:r><w:rPr><w:sz w:val="{run_sz}"/></w:rPr><w:br w:type="page"/></w:r></w:p>'


@pytest.mark.parametrize("mode,run_sz,mark_sz,page_count", [
    # 52 lines of 12 pt leave 24 pt of the 648 pt body: the line the break
    # leaves takes the height of the break's run, not of the mark.
    (15, 24, None, 2),
    (15, 96, None, 3),   # a 48 pt line does not fit: it opens page 2, the break page 3
    (15, 24, 96, 2),     # a large mark does not make the line large
    # Before Word 2013 the paragraph leaves only the break.
    (14, 96, None, 2),
])
def test_a_break_only_paragraph_leaves_a_line_in_its_break_runs_formatting(mode, run_sz, mark_sz, page_count):
    body = filler(52, EXACT_12) + break_only(run_sz, mark_sz) + p("Second") + SECT
    pages = [page["text"] for page in report(settings_doc(body, mode))["pages"]]
    assert len(pages) == page_count, pages
    assert pages[-1].strip() == "Second"
