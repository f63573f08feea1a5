#!/usr/bin/python3
"""Workbooks written by other tools, and what a reader of them sees, for the spreadsheet export's
test. Run with Debian's /usr/bin/python3 (python3-openpyxl).

  xlsx_fixtures.py make <folder>    writes there openpyxl.xlsx (a workbook written by openpyxl),
                                   handcut.xlsx (a small package cut by hand, with a chart and a
                                   comment), handcut-array.xlsx (the same with an array formula
                                   reaching out of the table's place) and handcut-markup.xlsx
                                   (with XML that writers seldom use)
  xlsx_fixtures.py inspect <file>  as JSON: what openpyxl reads from the workbook ("book") and the
                                   archive's entries ("entries")
"""
import hashlib
import json
import os
import re
import sys
import zipfile


def make_openpyxl(path):
    import datetime
    import openpyxl
    from openpyxl.chart import BarChart, Reference
    from openpyxl.comments import Comment
    from openpyxl.utils.datetime import CALENDAR_MAC_1904
    from openpyxl.workbook.defined_name import DefinedName

    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Clients"
    ws["A1"] = "old header"          # under the table
    ws["B2"] = 7                     # under the table
    ws["C3"] = "=B2*3"               # a formula under the table (no stored result)
    ws["A2"] = datetime.datetime(2024, 1, 2, 3, 4, 5)  # a 1904 date under the table
    ws["D2"] = "=SUM(B1:B10)"        # formulas beside it (no stored results)
    ws["E1"] = datetime.datetime(2024, 1, 2, 3, 4, 5)
    ws["E1"].comment = Comment("keep this note", "operator")
    ws["A5"] = "=A2+1"               # a date formula below the table
    ws["A6"] = datetime.date(1999, 12, 31)
    ws["G1"] = "link"
    ws["G1"].hyperlink = "https://example.invalid/clients"
    ws.merge_cells("E5:F6")
    ws.column_dimensions["E"].width = 33
    wb.defined_names.append(DefinedName("Total", attr_text="Clients!$D$2"))
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3))
    ws.add_chart(chart, "H2")
    notes = wb.create_sheet("Notes")
    notes["A1"] = "second sheet"
    notes["B2"] = "=Clients!B2+1"
    wb.save(path)


CT = "application/vnd.openxmlformats-officedocument."
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def make_handcut(path, array=False, markup=False):
    """The main namespace under a prefix, rows and cells that leave out their numbers, a shared
    formula defined under the table and used below it, a calculation chain, a row written empty
    under the table, extension markup, a comment and a chart; some parts stored unpacked.
    markup: the sheet also holds what XML allows and writers seldom use: a byte-order mark,
    comments, processing instructions, CDATA, character references, characters beyond 16 bits,
    spaces inside tags, single quotes and '>' in attribute values."""
    types = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>'
        f'<Override PartName="/xl/workbook.xml" ContentType="{CT}spreadsheetml.sheet.main+xml"/>'
        f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{CT}spreadsheetml.worksheet+xml"/>'
        f'<Override PartName="/xl/worksheets/sheet2.xml" ContentType="{CT}spreadsheetml.worksheet+xml"/>'
        f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT}spreadsheetml.sharedStrings+xml"/>'
        f'<Override PartName="/xl/styles.xml" ContentType="{CT}spreadsheetml.styles+xml"/>'
        f'<Override PartName="/xl/calcChain.xml" ContentType="{CT}spreadsheetml.calcChain+xml"/>'
        f'<Override PartName="/xl/comments1.xml" ContentType="{CT}spreadsheetml.comments+xml"/>'
        f'<Override PartName="/xl/drawings/drawing1.xml" ContentType="{CT}drawing+xml"/>'
        f'<Override PartName="/xl/charts/chart1.xml" ContentType="{CT}drawingml.chart+xml"/>'
        '</Types>')
    root_rels = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/>'
        '</Relationships>')
    workbook = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
        f'<x:workbook xmlns:x="{MAIN}" xmlns:r="{REL}">'
        '<x:workbookPr defaultThemeVersion="124226"/>'
        '<x:sheets><x:sheet name="Clients" sheetId="3" r:id="rId1"/><x:sheet name="Notes" sheetId="4" r:id="rId2"/></x:sheets>'
        '<x:definedNames><x:definedName name="Doubled">Clients!$C$2:$C$6</x:definedName></x:definedNames>'
        '<x:calcPr calcId="191029"/>'
        '</x:workbook>')
    workbook_rels = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{REL}/worksheet" Target="/xl/worksheets/sheet2.xml"/>'
        f'<Relationship Id="rId3" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
        f'<Relationship Id="rId4" Type="{REL}/styles" Target="styles.xml"/>'
        f'<Relationship Id="rId5" Type="{REL}/calcChain" Target="calcChain.xml"/>'
        '</Relationships>')
    strings = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<sst xmlns="{MAIN}" count="3" uniqueCount="3">'
        '<si><t>old head</t></si><si><t>kept text</t></si><si><t xml:space="preserve"> spaced </t></si></sst>')
    styles = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<styleSheet xmlns="{MAIN}">'
        '<numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts>'
        '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
        '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
        '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
        '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
        '</styleSheet>')
    array_cell = ('<x:c r="C1"><x:f t="array" ref="C1:D1">A1:B1*2</x:f><x:v>0</x:v></x:c>'
                  '<x:c r="D1"><x:v>0</x:v></x:c>') if array else '<x:c r="D1" s="1"><x:v>1.5</x:v></x:c>'
    odd_rows = (
        '<!-- rows <below> & beyond --><?keep this one?>\n'
        "<x:row r='8' spans = '1:5' x14ac:dyDescent=\"0.25\" >"
        '<x:c r = "A8" t="inlineStr" ><x:is><x:t xml:space="preserve"> a&#x1F600;b &gt; &#10;<![CDATA[<cdata & more>]]></x:t></x:is></x:c>'
        '<x:c r="B8" t="str" cm="1"><x:f>"a&gt;b"&amp;"\U0001F600"</x:f><x:v>a&gt;b\U0001F600</x:v></x:c>'
        '</x:row>\n') if markup else ''
    first_row_extra = ('<x:c r="F1" t="inlineStr" x14ac:note="a>b"><x:is><x:t>\U0001F600 &#x1F600;<!-- c --> x</x:t></x:is></x:c>'
                       if markup else '')
    sheet = (
        ('\ufeff' if markup else '') +
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
        f'<x:worksheet xmlns:x="{MAIN}" xmlns:r="{REL}" '
        'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac" '
        'xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac">'
        '<x:dimension ref="A1:E7"/>'
        '<x:cols><x:col min="5" max="5" width="21.5" customWidth="1"/></x:cols>'
        '<x:sheetData>\r\n'
        '<x:row r="1" spans="1:5" x14ac:dyDescent="0.25"><x:c r="A1" t="s"><x:v>0</x:v></x:c>'
        f'{array_cell}<x:c r="E1" t="s"><x:v>1</x:v></x:c>{first_row_extra}</x:row>\r\n'
        '<x:row r="2" spans="1:5"><x:c r="A2"><x:v>2</x:v></x:c><x:c r="B2" s="1"><x:v>4</x:v></x:c>'
        '<x:c r="C2"><x:f t="shared" ref="C2:C6" si="0">A2*2</x:f><x:v>4</x:v></x:c><x:c><x:v>9</x:v></x:c></x:row>'
        '<x:row r="3" ht="30" customHeight="1"/>'
        '<x:row><x:c r="A4"><x:v>3</x:v></x:c><x:c/><x:c r="C4"><x:f t="shared" si="0"/><x:v>6</x:v></x:c></x:row>'
        '<x:row r="5"><x:c r="C5"><x:f t="shared" si="0"/><x:v>0</x:v></x:c>'
        '<x:c r="D5"><x:f>SUM(A1:A4)+$B$2</x:f><x:v>5</x:v></x:c></x:row>'
        '<x:row r="6"><x:c r="C6"><x:f t="shared" si="0"/><x:v>0</x:v></x:c><x:c r="E6" t="s"><x:v>2</x:v></x:c></x:row>'
        '<x:row r="7"><x:c r="A7" t="inlineStr"><x:is><x:t>&lt;kept &amp; inline&gt;</x:t></x:is></x:c></x:row>'
        f'{odd_rows}</x:sheetData>'
        '<x:mergeCells count="1"><x:mergeCell ref="F6:G7"/></x:mergeCells>'
        '<x:pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
        '<x:drawing r:id="rId2"/><x:legacyDrawing r:id="rId1"/>'
        '<x:extLst><x:ext uri="{0000-kept}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
        '<x14:unknownThing value="kept"/></x:ext></x:extLst>'
        '</x:worksheet>')
    sheet_rels = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/vmlDrawing" Target="../drawings/vmlDrawing1.vml"/>'
        f'<Relationship Id="rId2" Type="{REL}/drawing" Target="../drawings/drawing1.xml"/>'
        f'<Relationship Id="rId3" Type="{REL}/comments" Target="../comments1.xml"/>'
        '</Relationships>')
    sheet2 = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<worksheet xmlns="{MAIN}"><sheetData>'
        '<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><f>Clients!A2+Clients!C2</f><v>6</v></c></row>'
        '</sheetData></worksheet>')
    calc_chain = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<calcChain xmlns="{MAIN}"><c r="C2" i="3"/><c r="C4"/><c r="C5"/><c r="C6"/><c r="D5"/>'
        '<c r="B1" i="4"/></calcChain>')
    comments = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<comments xmlns="{MAIN}"><authors><author>operator</author></authors>'
        '<commentList><comment ref="E1" authorId="0"><text><t>hand-cut note</t></text></comment></commentList>'
        '</comments>')
    vml = (
        '<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
        'xmlns:x="urn:schemas-microsoft-com:office:excel">'
        '<v:shape type="#_x0000_t202" style="position:absolute;visibility:hidden"><x:ClientData ObjectType="Note">'
        '<x:Row>0</x:Row><x:Column>4</x:Column></x:ClientData></v:shape></xml>')
    drawing = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
        '<xdr:oneCellAnchor><xdr:from><xdr:col>7</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>'
        '<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="4572000" cy="2743200"/>'
        '<xdr:graphicFrame macro=""><xdr:nvGraphicFramePr><xdr:cNvPr id="1" name="Chart 1"/><xdr:cNvGraphicFramePr/>'
        '</xdr:nvGraphicFramePr><xdr:xfrm/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">'
        f'<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:r="{REL}" r:id="rId1"/>'
        '</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>')
    drawing_rels = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/chart" Target="../charts/chart1.xml"/></Relationships>')
    chart = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
        '<c:chart><c:plotArea><c:layout/><c:barChart><c:barDir val="col"/><c:grouping val="clustered"/>'
        '<c:ser><c:idx val="0"/><c:order val="0"/><c:val><c:numRef><c:f>Clients!$C$2:$C$6</c:f></c:numRef></c:val></c:ser>'
        '<c:axId val="10"/><c:axId val="100"/></c:barChart>'
        '<c:catAx><c:axId val="10"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/>'
        '<c:crossAx val="100"/></c:catAx>'
        '<c:valAx><c:axId val="100"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/>'
        '<c:crossAx val="10"/></c:valAx></c:plotArea></c:chart></c:chartSpace>')
    parts = [
        ("[Content_Types].xml", types, zipfile.ZIP_DEFLATED),
        ("_rels/.rels", root_rels, zipfile.ZIP_DEFLATED),
        ("xl/workbook.xml", workbook, zipfile.ZIP_DEFLATED),
        ("xl/_rels/workbook.xml.rels", workbook_rels, zipfile.ZIP_DEFLATED),
        ("xl/worksheets/sheet1.xml", sheet, zipfile.ZIP_DEFLATED),
        ("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels, zipfile.ZIP_STORED),
        ("xl/worksheets/sheet2.xml", sheet2, zipfile.ZIP_DEFLATED),
        ("xl/sharedStrings.xml", strings, zipfile.ZIP_DEFLATED),
        ("xl/styles.xml", styles, zipfile.ZIP_STORED),
        ("xl/calcChain.xml", calc_chain, zipfile.ZIP_DEFLATED),
        ("xl/comments1.xml", comments, zipfile.ZIP_STORED),
        ("xl/drawings/vmlDrawing1.vml", vml, zipfile.ZIP_DEFLATED),
        ("xl/drawings/drawing1.xml", drawing, zipfile.ZIP_DEFLATED),
        ("xl/drawings/_rels/drawing1.xml.rels", drawing_rels, zipfile.ZIP_DEFLATED),
        ("xl/charts/chart1.xml", chart, zipfile.ZIP_STORED),
    ]
    with zipfile.ZipFile(path, "w") as z:
        for name, text, method in parts:
            info = zipfile.ZipInfo(name, date_time=(2020, 2, 24, 18, 0, 0))
            info.compress_type = method
            z.writestr(info, text.encode("utf-8"))


def plain(value):
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return value.isoformat() if hasattr(value, "isoformat") else str(value)


def unescape(text):
    """Characters XML cannot carry are written _xHHHH_ (and an underscore that starts such a text
    _x005F_); openpyxl reads them only in part."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def texts(path):
    """The first sheet's texts as a spreadsheet application reads them, from the parts."""
    import xml.etree.ElementTree as ET
    ns = {"m": MAIN}
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        shared = []
        if "xl/sharedStrings.xml" in names:
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns):
                shared.append(unescape("".join(t.text or "" for t in si.iter("{%s}t" % MAIN))))
        out = {}
        for c in ET.fromstring(z.read("xl/worksheets/sheet1.xml")).iter("{%s}c" % MAIN):
            kind = c.get("t")
            if kind == "s":
                out[c.get("r")] = shared[int(c.find("m:v", ns).text)]
            elif kind == "inlineStr":
                out[c.get("r")] = unescape("".join(t.text or "" for t in c.iter("{%s}t" % MAIN)))
        return out


def book(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    out = {"epoch": str(wb.epoch.date()), "sheets": [], "names": {}, "order": wb.sheetnames}
    for name in wb.defined_names.definedName:
        out["names"][name.name] = name.attr_text
    for ws in wb.worksheets:
        sheet = {"name": ws.title, "cells": {}, "comments": {}, "links": {}, "merged": sorted(str(r) for r in ws.merged_cells.ranges),
                 "widths": {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth},
                 "heights": {str(k): v.height for k, v in ws.row_dimensions.items() if v.height},
                 "charts": len(ws._charts)}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    sheet["cells"][c.coordinate] = [plain(c.value), c.data_type, c.number_format]
                if c.comment is not None:
                    sheet["comments"][c.coordinate] = c.comment.text
                if c.hyperlink is not None:
                    sheet["links"][c.coordinate] = c.hyperlink.target
        out["sheets"].append(sheet)
    # The values a reader that does not calculate sees.
    values = openpyxl.load_workbook(path, data_only=True)
    out["values"] = {c.coordinate: plain(c.value) for row in values.worksheets[0].iter_rows() for c in row
                     if c.value is not None}
    out["texts"] = texts(path)
    return out


def entries(path):
    out = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            data = z.read(info)
            out.append({"name": info.filename, "crc": info.CRC, "method": info.compress_type,
                        "packed": info.compress_size, "size": info.file_size,
                        "sha": hashlib.sha256(data).hexdigest(),
                        "text": data.decode("utf-8", "replace") if info.filename.endswith((".xml", ".rels")) else ""})
    return out


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")  # openpyxl's notes on markup it does not keep
    what, where = sys.argv[1], sys.argv[2]
    if what == "make":
        make_openpyxl(os.path.join(where, "openpyxl.xlsx"))
        make_handcut(os.path.join(where, "handcut.xlsx"))
        make_handcut(os.path.join(where, "handcut-array.xlsx"), array=True)
        make_handcut(os.path.join(where, "handcut-markup.xlsx"), markup=True)
    elif what == "inspect":
        print(json.dumps({"book": book(where), "entries": entries(where)}, sort_keys=True))
    else:
        sys.exit("unknown command " + what)
