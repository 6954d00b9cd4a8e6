"""Small documents built with python-docx for the end-to-end tests."""
import io

import docx


def build(paragraphs=(), table=None, header=None, footer=None, comment=None, numbered=()):
    d = docx.Document()
    for text in paragraphs:
        d.add_paragraph(text)
    for text in numbered:
        d.add_paragraph(text, style="List Number")
    if table:
        t = d.add_table(rows=len(table), cols=len(table[0]))
        for r, row in enumerate(table):
            for c, text in enumerate(row):
                t.cell(r, c).text = text
    section = d.sections[0]
    if header is not None:
        section.header.paragraphs[0].text = header
    if footer is not None:
        section.footer.paragraphs[0].text = footer
    if comment:
        para = d.add_paragraph(comment[0])
        d.add_comment(para.runs, text=comment[1], author="Reviewer")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()
