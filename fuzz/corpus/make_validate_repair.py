"""Writes the seed of fuzz_validate_repair that carries a repairable fault of
each kind (the other seeds are copies of the test fixtures)."""
import io
import pathlib
import zipfile

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
     'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"')
CT = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/word/document.xml" '
      'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="word/document.xml"/></Relationships>')
BODY = ('<w:p w14:paraId="80000001"><w:del w:id="1" w:author="a"><w:r><w:t>x</w:t></w:r></w:del>'
        '<w:ins w:id="1" w:author="a"><w:r><w:delText>y</w:delText></w:r></w:ins>'
        '<w:hyperlink r:id="rId9"><w:r><w:t>l</w:t></w:r></w:hyperlink><w:r><w:commentReference w:id="3"/></w:r></w:p>'
        '<w:tbl><w:tr><w:tc><w:tcPr/></w:tc></w:tr></w:tbl><w:p/>')

out = io.BytesIO()
with zipfile.ZipFile(out, "w") as z:
    z.writestr("[Content_Types].xml", CT)
    z.writestr("_rels/.rels", RELS)
    z.writestr("word/document.xml", "<w:document %s><w:body>%s</w:body></w:document>" % (W, BODY))
(pathlib.Path(__file__).parent / "validate_repair" / "faults.docx").write_bytes(out.getvalue())
