// The spreadsheet export into new and existing workbooks: the operator's cells beside and below
// the table and on other sheets stay; files that are no workbook, or too big to read safely, are
// left byte for byte as they were. Fixture workbooks are made here with libxlsxwriter and libzip.
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>
#include <xlsxwriter.h>
#include <zip.h>

#include "LumoBase/LumoResult.h"
#include "excelexporter.h"
#include "xlsxreader.h"

namespace {

enum Fixture { NoFile, OperatorCells, LongerSheet, NotWorkbook, ZipBomb, ChartSheet };

// Replaces (or adds) parts of a zip archive: (name, content) pairs.
bool ReplaceParts(const QString& path, const QList<QPair<QByteArray, QByteArray>>& parts) {
    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), 0, &code);
    if (!zip) return false;
    for (const auto& part : parts) {
        // The source owns a copy: libzip reads it only at zip_close.
        void* copy = malloc(size_t(part.second.size()) + 1);
        memcpy(copy, part.second.constData(), size_t(part.second.size()));
        zip_source_t* src = zip_source_buffer(zip, copy, zip_uint64_t(part.second.size()), 1);
        if (!src || zip_file_add(zip, part.first.constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            zip_discard(zip);
            return false;
        }
    }
    return zip_close(zip) == 0;
}
bool ReplacePart(const QString& path, const char* name, const QByteArray& data) {
    return ReplaceParts(path, {{QByteArray(name), data}});
}

bool MakeFixture(Fixture f, const QString& path) {
    if (f == NoFile) return true;
    if (f == NotWorkbook) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("ip,account\n10.1.1.1,old\n") > 0;
    }
    lxw_workbook_options options = {};
    options.constant_memory = f == LongerSheet;  // its strings go inline, not into the shared table
    lxw_workbook* wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!wb) return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, f == LongerSheet ? nullptr : "Clients");
    switch (f) {
    case OperatorCells: {
        worksheet_write_string(ws, 0, 0, "old header", nullptr);  // A1, under the new table
        worksheet_write_string(ws, 1, 1, "old cell", nullptr);    // B2, under the new table
        worksheet_write_formula_num(ws, 1, 3, "=1+1", nullptr, 2);  // D2, right of it
        worksheet_write_string(ws, 0, 4, "note", nullptr);        // E1
        worksheet_write_number(ws, 9, 0, 42, nullptr);            // A10, below it
        worksheet_write_boolean(ws, 10, 1, 1, nullptr);           // B11
        lxw_format* date = workbook_add_format(wb);
        format_set_num_format(date, "yyyy-mm-dd");
        worksheet_write_number(ws, 11, 0, 45292, date);  // A12, a date
        lxw_format* percent = workbook_add_format(wb);
        format_set_num_format_index(percent, 10);  // built in: 0.00%
        worksheet_write_number(ws, 11, 1, 0.25, percent);  // B12
        lxw_worksheet* notes = workbook_add_worksheet(wb, "备注");
        worksheet_write_string(notes, 0, 0, "保留 <kept> & \"quoted\"", nullptr);
        worksheet_write_number(notes, 1, 1, 3.5, nullptr);
        break;
    }
    case LongerSheet:
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 3; ++c)
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c),
                                       QStringLiteral("old %1 %2").arg(r + 1).arg(c + 1).toUtf8().constData(), nullptr);
        break;
    case ChartSheet: {
        worksheet_write_number(ws, 0, 0, 1, nullptr);
        lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
        chart_add_series(chart, nullptr, "=Clients!$A$1:$A$1");
        chartsheet_set_chart(workbook_add_chartsheet(wb, "Chart"), chart);
        break;
    }
    default:
        worksheet_write_string(ws, 0, 0, "x", nullptr);
        break;
    }
    if (workbook_close(wb) != LXW_NO_ERROR) return false;
    if (f == ZipBomb) {
        // 80 MiB of blanks inside the sheet: a few hundred kilobytes packed.
        QByteArray sheet = "<worksheet><sheetData>";
        sheet += QByteArray(80 * 1024 * 1024, ' ');
        sheet += "</sheetData></worksheet>";
        return ReplacePart(path, "xl/worksheets/sheet1.xml", sheet);
    }
    return true;
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every cell of the workbook as "sheet!A1=value" (booleans "TRUE"/"FALSE"), a number's format
// after it in brackets (its text, or "#" and a built-in id).
QStringList Cells(const std::vector<XlsxSheet>& sheets) {
    QStringList out;
    for (const XlsxSheet& s : sheets)
        for (const auto& c : s.cells) {
            QString column;
            for (int n = c.first.second; n > 0; n = (n - 1) / 26) column.prepend(QChar('A' + (n - 1) % 26));
            const XlsxValue& v = c.second;
            QString value = v.kind == XlsxValue::Text     ? v.text
                            : v.kind == XlsxValue::Number ? QString::number(v.number)
                                                          : QString(v.number ? "TRUE" : "FALSE");
            if (!v.formatCode.isEmpty()) value += " [" + v.formatCode + ']';
            else if (v.formatId) value += " [#" + QString::number(v.formatId) + ']';
            out << QStringLiteral("%1!%2%3=%4").arg(s.name, column).arg(c.first.first).arg(value);
        }
    return out;
}

QString Unzip(const QString& xlsx, const QString& member) {
    QProcess p;
    p.start("unzip", {"-p", xlsx, member});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class TestExcelExporter : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QStandardItemModel m_model{2, 3};

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_model.setHorizontalHeaderLabels({"IP", "Account", "Time"});
        const char* rows[2][3] = {{"10.0.0.1", "amy", "---"}, {"10.0.0.2", "ben", "2024-01-01 08:00:00"}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) m_model.setItem(r, c, new QStandardItem(QString::fromUtf8(rows[r][c])));
    }

    void exportIntoFile_data() {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("sheets");  // the result's sheet names, in order
        QTest::addColumn<QStringList>("cells");   // cells the result must hold, beyond the table
        QTest::addColumn<QString>("reason");      // of a refusal

        QTest::newRow("new file") << int(NoFile) << 0 << QStringList{"Sheet1"} << QStringList{} << QString();
        QTest::newRow("operator's cells beside, below, on another sheet")
            << int(OperatorCells) << 0 << QStringList{"Clients", "备注"}
            << QStringList{"Clients!D2=2", "Clients!E1=note", "Clients!A10=42", "Clients!B11=TRUE",
                           "Clients!A12=45292 [yyyy-mm-dd]", "Clients!B12=0.25 [#10]",
                           "备注!A1=保留 <kept> & \"quoted\"", "备注!B2=3.5"}
            << QString();
        QTest::newRow("first sheet longer than the table: its rows below stay")
            << int(LongerSheet) << 0 << QStringList{"Sheet1"}
            << QStringList{"Sheet1!A4=old 4 1", "Sheet1!C4=old 4 3", "Sheet1!B20=old 20 2"} << QString();
        QTest::newRow("not a workbook") << int(NotWorkbook) << int(LUMO_ERR_FORMAT) << QStringList() << QStringList()
                                        << "not a workbook";
        QTest::newRow("zip bomb") << int(ZipBomb) << int(LUMO_ERR_FORMAT) << QStringList() << QStringList()
                                  << "unpacks to more than";
        QTest::newRow("chart sheet cannot be kept") << int(ChartSheet) << int(LUMO_ERR_FORMAT) << QStringList()
                                                    << QStringList() << "is not a worksheet";
    }
    void exportIntoFile() {
        QFETCH(int, fixture);
        QFETCH(int, code);
        QFETCH(QStringList, sheets);
        QFETCH(QStringList, cells);
        QFETCH(QString, reason);
        const QString path = m_dir.filePath(QString::fromUtf8(QTest::currentDataTag()) + ".xlsx");
        QVERIFY(MakeFixture(Fixture(fixture), path));
        const QByteArray before = FileBytes(path);

        QString error;
        QCOMPARE(ExcelExporter().Export(path, &m_model, &error), code);
        if (code != LUMO_OK) {
            QVERIFY2(error.contains(path) && error.contains("left as it is") && error.contains(reason),
                     qPrintable(error));
            QCOMPARE(FileBytes(path), before);
            QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp-").size(), 0);
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));

        std::vector<XlsxSheet> read;
        QCOMPARE(XlsxReader::Read(path, &read, &error), 0);
        QStringList names;
        for (const XlsxSheet& s : read) names << s.name;
        QCOMPARE(names, sheets);
        const QStringList all = Cells(read);
        // The table from row 1, over whatever was there.
        QStringList table;
        for (int c = 0; c < 3; ++c)
            table << QStringLiteral("%1!%2%3=%4").arg(sheets.first(), QChar('A' + c)).arg(1).arg(
                         m_model.headerData(c, Qt::Horizontal).toString());
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                table << QStringLiteral("%1!%2%3=%4").arg(sheets.first(), QChar('A' + c)).arg(r + 2).arg(
                             m_model.item(r, c)->text());
        for (const QString& cell : table + cells) QVERIFY2(all.contains(cell), qPrintable(cell + " in " + all.join(" | ")));
        QCOMPARE(all.size(), table.size() + cells.size() + (fixture == LongerSheet ? 17 * 3 - 3 : 0));

        // The same workbook as another reader sees it.
        const QString workbook = Unzip(path, "xl/workbook.xml");
        for (const QString& name : sheets) QVERIFY2(workbook.contains(name), qPrintable(workbook));
    }

    // Files built to hurt the reader are refused with a reason, within the limits given.
    void readerRefusesHostileParts_data() {
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<int>("extraParts");  // parts added beside the sheet
        QTest::addColumn<int>("extraBytes");  // of random bytes each
        QTest::addColumn<QString>("reason");
        QByteArray many = "<worksheet><sheetData><row r=\"1\">";
        for (int c = 1; c <= 200; ++c) many += "<c><v>1</v></c>";
        many += "</row></sheetData></worksheet>";
        QTest::newRow("too many cells") << many << 0 << 0 << "more than 100 cells";
        QTest::newRow("nested too deeply")
            << QByteArray("<worksheet>") + QByteArray("<x>").repeated(100) + QByteArray("</x>").repeated(100) +
                   "</worksheet>"
            << 0 << 0 << "nested too deeply";
        QTest::newRow("entities")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                          "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>&b;</t></is></c></row>"
                          "</sheetData></worksheet>")
            << 0 << 0 << "DTD";
        QTest::newRow("larger than a part may be") << QByteArray(5000, ' ') << 0 << 0 << "more than 4096 bytes";
        QTest::newRow("cell beyond the sheet")
            << QByteArray("<worksheet><sheetData><row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>")
            << 0 << 0 << "bad cell reference";
        QTest::newRow("string that does not exist")
            << QByteArray("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row></sheetData></worksheet>")
            << 0 << 0 << "shared string that does not exist";
        const QByteArray plain("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>");
        QTest::newRow("too many parts") << plain << 50 << 8 << "more than 40 parts";
        QTest::newRow("file too large") << plain << 1 << 300 * 1024 << "larger than 262144 bytes";
    }
    void readerRefusesHostileParts() {
        QFETCH(QByteArray, sheet);
        QFETCH(int, extraParts);
        QFETCH(int, extraBytes);
        QFETCH(QString, reason);
        const QString path = m_dir.filePath("hostile.xlsx");
        QFile::remove(path);
        QVERIFY(MakeFixture(Fixture::OperatorCells, path));
        QList<QPair<QByteArray, QByteArray>> parts{{"xl/worksheets/sheet1.xml", sheet}};
        for (int i = 0; i < extraParts; ++i) {
            QByteArray noise(extraBytes, Qt::Uninitialized);
            for (char& b : noise) b = char(QRandomGenerator::global()->generate());
            parts.append({"xl/media/extra" + QByteArray::number(i) + ".bin", noise});
        }
        QVERIFY(ReplaceParts(path, parts));
        XlsxLimits limits;
        limits.fileBytes = 256 * 1024;
        limits.entries = 40;
        limits.cells = 100;
        limits.depth = 32;
        limits.memberBytes = 4096;
        std::vector<XlsxSheet> read;
        QString error;
        QCOMPARE(XlsxReader::Read(path, &read, &error, limits), int(LUMO_ERR_FORMAT));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(read.empty());
    }
};

QTEST_GUILESS_MAIN(TestExcelExporter)
#include "tst_excelexporter.moc"
