// The spreadsheet export into new and existing workbooks. An existing workbook is edited the way
// a spreadsheet application saves it: the table's cells change, every other cell, formula,
// comment, chart, sheet and part stays (the parts not edited byte for byte) and the file keeps
// its owner, group, mode, access list and other extended attributes; files that are no workbook,
// or too big to read safely, or with an array formula over part of the table's place, are left
// byte for byte as they were, and so is the file when the new one cannot be written or cannot
// keep its attributes or its owner.
// Through a link the file it names is written, made when it is not there yet. Fixture workbooks
// come from other tools: libxlsxwriter (here), openpyxl and a package cut by hand
// (xlsx_fixtures.py, run with Debian's python3 and its openpyxl), and openpyxl reads the results
// back.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "LumoBase/LumoResult.h"
#include "excelexporter.h"
#include "testsupport.h"
#include "xlsxpackage.h"
#include "xlsxreader.h"

namespace {

enum Fixture { NoFile, OperatorCells, LongerSheet, NotWorkbook, ZipBomb, ChartSheet };

// Replaces (or adds) parts of a zip archive (made when there is none): (name, content) pairs.
bool ReplaceParts(const QString& path, const QList<QPair<QByteArray, QByteArray>>& parts) {
    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE, &code);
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
        // What else an operator's workbook holds: a comment, a merged range, a column's width,
        // a link, a defined name and a chart.
        worksheet_write_comment(ws, 0, 4, "the operator's comment");
        worksheet_merge_range(ws, 13, 0, 14, 2, "", nullptr);  // A14:C15
        worksheet_set_column(ws, 4, 4, 30, nullptr);
        worksheet_write_url(ws, 0, 6, "https://example.invalid/clients", nullptr);  // G1
        workbook_define_name(wb, "Answer", "=Clients!$A$10");
        lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
        chart_add_series(chart, nullptr, "=Clients!$A$10:$A$12");
        worksheet_insert_chart(ws, 2, 8, chart);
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

bool WriteBytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Files beside the export that a write left behind.
QStringList Leftovers(const QString& folder, const QStringList& expected) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& e : expected) names.removeAll(e);
    names.removeAll(".filler");
    return names;
}

// One part of a zip archive, unpacked.
QByteArray ReadPart(const QString& path, const char* name) {
    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip) return QByteArray();
    QByteArray data;
    zip_stat_t st;
    zip_file_t* f = zip_stat(zip, name, 0, &st) == 0 ? zip_fopen(zip, name, 0) : nullptr;
    if (f) {
        data.resize(int(st.size));
        if (zip_fread(f, data.data(), st.size) != zip_int64_t(st.size)) data.clear();
        zip_fclose(f);
    }
    zip_discard(zip);
    return data;
}

QString ScriptPath() { return QStringLiteral(XLSX_FIXTURES_SCRIPT); }

// Runs the fixture script with Debian's python3 (the one with openpyxl); its output on success.
bool RunScript(const QStringList& args, QByteArray* out, QString* why) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{ScriptPath()} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = QStringLiteral("xlsx_fixtures.py %1 failed: %2").arg(args.join(' '), QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    *out = p.readAllStandardOutput();
    return true;
}

// What openpyxl reads from a workbook ("book") and its archive's entries ("entries").
QJsonObject Inspect(const QString& path, QString* why) {
    QByteArray out;
    if (!RunScript({QStringLiteral("inspect"), path}, &out, why)) return QJsonObject();
    return QJsonDocument::fromJson(out).object();
}

QString Show(const QJsonValue& v) {
    if (v.isBool()) return v.toBool() ? "TRUE" : "FALSE";
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// The cells of a workbook as "sheet!A1=value" (a formula's text, a date in ISO form), a number
// format other than the general one after it in brackets.
QStringList Cells(const QJsonObject& book) {
    QStringList out;
    for (const QJsonValue& s : book["sheets"].toArray()) {
        const QJsonObject cells = s.toObject()["cells"].toObject();
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const QJsonArray c = it.value().toArray();
            QString value = Show(c.at(0));
            if (c.at(2).toString() != QLatin1String("General")) value += " [" + c.at(2).toString() + ']';
            out << QStringLiteral("%1!%2=%3").arg(s.toObject()["name"].toString(), it.key(), value);
        }
    }
    return out;
}

// Whether a cell name ("B12") lies in the first `rows` rows and `columns` columns.
bool InPlace(const QString& name, int rows, int columns) {
    int row = 0, column = 0;
    return XlsxReader::ParseReference(QStringRef(&name), &row, &column) && row <= rows && column <= columns;
}

// The cells of a rectangle ("A2:C4"), each with a text.
XlsxCellMap Rectangle(const QString& range) {
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    const QString a = range.section(':', 0, 0), b = range.section(':', 1, 1);
    XlsxCellMap cells;
    if (!XlsxReader::ParseReference(QStringRef(&a), &r1, &c1) || !XlsxReader::ParseReference(QStringRef(&b), &r2, &c2))
        return cells;
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) cells[{r, c}].text = "new " + XlsxPackage::CellName(r, c);
    return cells;
}

// A first sheet whose only cells are one array formula ("array") or data table ("dataTable")
// over the range, with the values it left in each of its cells.
QByteArray SheetWithArray(const QString& type, const QString& range) {
    const XlsxCellMap cells = Rectangle(range);
    QByteArray rows;
    int row = 0;
    for (const auto& c : cells) {
        if (c.first.first != row) {
            if (row) rows += "</row>";
            row = c.first.first;
            rows += "<row r=\"" + QByteArray::number(row) + "\">";
        }
        const QByteArray name = XlsxPackage::CellName(c.first.first, c.first.second).toLatin1();
        QByteArray formula;
        if (c.first == cells.begin()->first)
            formula = type == "array" ? "<f t=\"array\" ref=\"" + range.toLatin1() + "\">ROW(Z1:Z9)*2</f>"
                                      : "<f t=\"dataTable\" ref=\"" + range.toLatin1() + "\" dt2D=\"0\" dtr=\"0\" r1=\"Z1\"/>";
        rows += "<c r=\"" + name + "\">" + formula + "<v>" + QByteArray::number(c.first.first * 2) + "</v></c>";
    }
    return "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" + rows + "</row></sheetData></worksheet>";
}

// Every extended attribute of a file, by name; errno in *err (0 when all were read).
QMap<QByteArray, QByteArray> AttributesOf(const QString& path, int* err) {
    QMap<QByteArray, QByteArray> out;
    const QByteArray file = QFile::encodeName(path);
    QByteArray names(65536, '\0');
    const ssize_t n = ::listxattr(file.constData(), names.data(), size_t(names.size()));
    *err = n < 0 ? errno : 0;
    for (const QByteArray& name : names.left(int(std::max<ssize_t>(n, 0))).split('\0')) {
        if (name.isEmpty()) continue;
        QByteArray value(65536, '\0');
        const ssize_t got = ::getxattr(file.constData(), name.constData(), value.data(), size_t(value.size()));
        if (got < 0) *err = errno;
        out[name] = value.left(int(std::max<ssize_t>(got, 0)));
    }
    return out;
}

// An access list in the form the system keeps it as an attribute: a version, then (tag,
// permissions, id) entries in the order of their tags.
enum AclTag : quint16 { UserObj = 1, User = 2, GroupObj = 4, Mask = 0x10, Other = 0x20 };
QByteArray AccessList(std::initializer_list<std::tuple<AclTag, quint16, quint32>> entries) {
    QByteArray out;
    auto put = [&](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(std::get<0>(e), 2);
        put(std::get<1>(e), 2);
        put(std::get<2>(e), 4);
    }
    return out;
}
constexpr quint32 kNoId = 0xFFFFFFFF;
constexpr quint32 kDaemon = 1;  // a user of every Debian system

// Takes one capability from this thread while it lives (what a process without it would do).
class WithoutCapability {
public:
    explicit WithoutCapability(int capability) : m_index(capability / 32), m_bit(1u << (capability % 32)) {
        m_ok = ::syscall(SYS_capget, &m_header, m_data) == 0;
        m_data[m_index].effective &= ~m_bit;
        m_ok = m_ok && ::syscall(SYS_capset, &m_header, m_data) == 0;
    }
    ~WithoutCapability() {
        m_data[m_index].effective |= m_bit;
        if (m_ok) ::syscall(SYS_capset, &m_header, m_data);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_data[2]{};
    int m_index;
    quint32 m_bit;
    bool m_ok = false;
};

QJsonObject Entry(const QJsonArray& entries, const QString& name) {
    for (const QJsonValue& e : entries)
        if (e.toObject()["name"].toString() == name) return e.toObject();
    return QJsonObject();
}

}  // namespace

class TestExcelExporter : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_fixtures;  // workbooks written by other tools, made once
    QString m_noPython;  // why they could not be made
    QStandardItemModel m_model{2, 3};

    // A copy of a fixture to export into.
    QString copyOf(const QString& fixture, const QString& name) {
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        return QFile::copy(m_fixtures + '/' + fixture, path) ? path : QString();
    }

    // The table's cells as openpyxl reads them, on the named sheet.
    QStringList tableCells(const QString& sheet, const QStandardItemModel& model) const {
        QStringList table;
        for (int c = 0; c < model.columnCount(); ++c)
            table << QStringLiteral("%1!%2=%3").arg(sheet, XlsxPackage::CellName(1, c + 1),
                                                    model.headerData(c, Qt::Horizontal).toString());
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                table << QStringLiteral("%1!%2=%3").arg(sheet, XlsxPackage::CellName(r + 2, c + 1), model.item(r, c)->text());
        return table;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_model.setHorizontalHeaderLabels({"IP", "Account", "Time"});
        const char* rows[2][3] = {{"10.0.0.1", "amy", "---"}, {"10.0.0.2", "ben", "2024-01-01 08:00:00"}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) m_model.setItem(r, c, new QStandardItem(QString::fromUtf8(rows[r][c])));
        m_fixtures = m_dir.filePath("fixtures");
        QVERIFY(QDir().mkpath(m_fixtures));
        QByteArray out;
        if (!RunScript({QStringLiteral("make"), m_fixtures}, &out, &m_noPython)) return;
        if (!MakeFixture(OperatorCells, m_fixtures + "/libxlsxwriter.xlsx")) m_noPython = "libxlsxwriter failed";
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
            << QStringList{"Clients!D2==1+1", "Clients!E1=note", "Clients!A10=42", "Clients!B11=TRUE",
                           "Clients!A12=2024-01-01T00:00:00 [yyyy-mm-dd]", "Clients!B12=0.25 [0.00%]",
                           "Clients!G1=https://example.invalid/clients", "备注!A1=保留 <kept> & \"quoted\"",
                           "备注!B2=3.5"}
            << QString();
        QTest::newRow("first sheet longer than the table: its rows below stay")
            << int(LongerSheet) << 0 << QStringList{"Sheet1"}
            << QStringList{"Sheet1!A4=old 4 1", "Sheet1!C4=old 4 3", "Sheet1!B20=old 20 2"} << QString();
        QTest::newRow("not a workbook") << int(NotWorkbook) << int(LUMO_ERR_FORMAT) << QStringList() << QStringList()
                                        << "not a workbook";
        QTest::newRow("zip bomb") << int(ZipBomb) << int(LUMO_ERR_FORMAT) << QStringList() << QStringList()
                                  << "unpacks to more than";
        QTest::newRow("chart sheet stays") << int(ChartSheet) << 0 << QStringList{"Clients", "Chart"} << QStringList{}
                                           << QString();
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
        VT_REQUIRE(m_noPython.isEmpty(), m_noPython);

        const QJsonObject book = Inspect(path, &error)["book"].toObject();
        QVERIFY2(!book.isEmpty(), qPrintable(error));
        QStringList names;
        for (const QJsonValue& n : book["order"].toArray()) names << n.toString();
        QCOMPARE(names, sheets);
        const QStringList all = Cells(book);
        // The table from row 1, over whatever was there.
        const QStringList table = tableCells(sheets.first(), m_model);
        for (const QString& cell : table + cells) QVERIFY2(all.contains(cell), qPrintable(cell + " in " + all.join(" | ")));
        QCOMPARE(all.size(), table.size() + cells.size() + (fixture == LongerSheet ? 17 * 3 - 3 : 0));
    }

    // Into workbooks that other tools wrote: the table's cells hold the new texts; every other
    // cell, formula (with or without a stored result), date (of the 1904 calendar too), comment,
    // link, merged range, column width, row height, defined name, sheet and chart is what it was;
    // the parts not edited are the same bytes packed the same way, and the file's mode is kept.
    void keepsTheWorkbook_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("changed");  // the parts that may change
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("viaLink");  // exported through a symbolic link to the file
        QTest::newRow("openpyxl: 1904 dates, formulas without results")
            << "openpyxl.xlsx" << QStringList{"xl/worksheets/sheet1.xml"} << 0600 << false;
        QTest::newRow("libxlsxwriter: shared strings") << "libxlsxwriter.xlsx" << QStringList{"xl/worksheets/sheet1.xml"}
                                                       << 0640 << false;
        QTest::newRow("hand-cut: prefixes, shared formula, calculation chain, through a link")
            << "handcut.xlsx" << QStringList{"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/calcChain.xml"} << 0600
            << true;
        QTest::newRow("hand-cut: markup writers seldom use")
            << "handcut-markup.xlsx" << QStringList{"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/calcChain.xml"}
            << 0644 << false;
    }
    void keepsTheWorkbook() {
        QFETCH(QString, fixture);
        QFETCH(QStringList, changed);
        QFETCH(int, mode);
        QFETCH(bool, viaLink);
        VT_REQUIRE(m_noPython.isEmpty(), m_noPython);
        const QString file = copyOf(fixture, "kept-" + fixture);
        QVERIFY(!file.isEmpty());
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        QString path = file;
        if (viaLink) {
            path = m_dir.filePath("link-" + fixture);
            QFile::remove(path);
            QVERIFY(QFile::link(file, path));
        }
        QString error;
        const QJsonObject before = Inspect(file, &error);
        QVERIFY2(!before.isEmpty(), qPrintable(error));

        QCOMPARE(ExcelExporter().Export(path, &m_model, &error), 0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(ModeOf(file), mode_t(mode));
        QCOMPARE(QFileInfo(path).isSymLink(), viaLink);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp-").size(), 0);
        const QJsonObject after = Inspect(file, &error);
        QVERIFY2(!after.isEmpty(), qPrintable(error));

        // What openpyxl reads.
        const QJsonObject was = before["book"].toObject(), is = after["book"].toObject();
        for (const char* key : {"epoch", "names", "order"}) QCOMPARE(is[key], was[key]);
        const QJsonArray wasSheets = was["sheets"].toArray(), isSheets = is["sheets"].toArray();
        QCOMPARE(isSheets.size(), wasSheets.size());
        for (int s = 0; s < wasSheets.size(); ++s) {
            const QJsonObject a = wasSheets[s].toObject(), b = isSheets[s].toObject();
            for (const char* key : {"name", "comments", "links", "merged", "widths", "heights", "charts"})
                QVERIFY2(b[key] == a[key], qPrintable(QString("%1 %2: %3 became %4").arg(a["name"].toString(), key,
                    QString(QJsonDocument(QJsonObject{{"v", a[key]}}).toJson(QJsonDocument::Compact)),
                    QString(QJsonDocument(QJsonObject{{"v", b[key]}}).toJson(QJsonDocument::Compact)))));
            const QJsonObject wasCells = a["cells"].toObject(), isCells = b["cells"].toObject();
            QStringList keys = wasCells.keys() + isCells.keys();
            keys.removeDuplicates();
            for (const QString& key : keys) {
                if (s == 0 && InPlace(key, 3, 3)) continue;
                QVERIFY2(isCells[key] == wasCells[key], qPrintable(a["name"].toString() + '!' + key));
            }
        }
        // The table's cells hold its texts; a cell's style stays (a date's format shows a text as it is).
        const QJsonObject isCells = isSheets[0].toObject()["cells"].toObject();
        for (int r = 0; r <= m_model.rowCount(); ++r)
            for (int c = 0; c < m_model.columnCount(); ++c) {
                const QJsonArray cell = isCells[XlsxPackage::CellName(r + 1, c + 1)].toArray();
                QCOMPARE(cell.at(0).toString(), r == 0 ? m_model.headerData(c, Qt::Horizontal).toString()
                                                       : m_model.item(r - 1, c)->text());
                QCOMPARE(cell.at(1).toString(), QString("s"));
            }
        for (const QString& key : is["values"].toObject().keys())
            if (!InPlace(key, 3, 3)) QCOMPARE(is["values"].toObject()[key], was["values"].toObject()[key]);

        // The archive: the same parts in the same order, those not edited the same bytes packed
        // the same way, and each part packed as it was.
        const QJsonArray wasEntries = before["entries"].toArray(), isEntries = after["entries"].toArray();
        QCOMPARE(isEntries.size(), wasEntries.size());
        QStringList differing;
        for (int i = 0; i < wasEntries.size(); ++i) {
            QJsonObject a = wasEntries[i].toObject(), b = isEntries[i].toObject();
            QCOMPARE(b["name"], a["name"]);
            QCOMPARE(b["method"], a["method"]);
            a.remove("text");
            b.remove("text");
            if (a != b) differing << a["name"].toString();
        }
        QCOMPARE(differing, changed);

        // Of the first sheet's part, only the cell table changed.
        const QString sheetWas = Entry(wasEntries, "xl/worksheets/sheet1.xml")["text"].toString();
        const QString sheetIs = Entry(isEntries, "xl/worksheets/sheet1.xml")["text"].toString();
        const int tail = sheetWas.indexOf(QRegularExpression("</(x:)?sheetData>"));
        QVERIFY(tail > 0);
        QVERIFY2(sheetIs.endsWith(sheetWas.mid(tail)), qPrintable(sheetIs));
        if (fixture.startsWith("handcut")) {
            QVERIFY2(sheetIs.startsWith(sheetWas.left(sheetWas.indexOf("<x:sheetData>"))), qPrintable(sheetIs));
            // The rows below the first using the shared formula, and the cells right of the table
            // in its first row, are the bytes they were.
            QVERIFY2(sheetIs.endsWith(sheetWas.mid(sheetWas.indexOf("<x:row r=\"5\">"))), qPrintable(sheetIs));
            const int d1 = sheetWas.indexOf("<x:c r=\"D1\"");
            QVERIFY2(sheetIs.contains(sheetWas.mid(d1, sheetWas.indexOf("</x:row>", d1) + 8 - d1)), qPrintable(sheetIs));
            // The row written empty opens for the new cells and keeps its height; a cell placed
            // by its neighbour names its place now that new cells stand before it.
            QVERIFY2(sheetIs.contains("<x:row r=\"3\" ht=\"30\" customHeight=\"1\"><x:c r=\"A3\" t=\"inlineStr\">"),
                     qPrintable(sheetIs));
            QVERIFY2(sheetIs.contains("<x:c r=\"D2\"><x:v>9</x:v></x:c>"), qPrintable(sheetIs));
            // The shared formula is now defined by the first cell still using it.
            QVERIFY2(sheetIs.contains("<x:c r=\"C4\"><x:f t=\"shared\" si=\"0\" ref=\"C2:C6\">A4*2</x:f><x:v>6</x:v></x:c>"),
                     qPrintable(sheetIs));
            QVERIFY2(sheetIs.contains("<x:c r=\"B2\" s=\"1\" t=\"inlineStr\">"), qPrintable(sheetIs));  // its style stays
            // The chain of calculations no longer names the formula replaced; the entry after it
            // names its sheet.
            const QString chain = Entry(isEntries, "xl/calcChain.xml")["text"].toString();
            QVERIFY2(chain.contains("<c r=\"C4\" i=\"3\"/><c r=\"C5\"/>") && !chain.contains("\"C2\""), qPrintable(chain));
            // Formulas that read the new cells are computed again when the workbook is next opened.
            QVERIFY(Entry(isEntries, "xl/workbook.xml")["text"].toString().contains(
                "<x:calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></x:workbook>"));
        }
    }

    // The first sheet's cell table as the edit leaves it, to the byte: new rows and cells go in
    // order among the old ones, a row's spans widen, a new cell takes its row's or column's
    // style, a replaced one keeps its own, an empty text clears a cell, the dimension grows.
    void sheetEdits_data() {
        QTest::addColumn<QString>("cells");  // "A1=text;B3=text"
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray a1 = "<c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>";
        const QByteArray b1 = "<c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c>";
        const QByteArray b3 = "<c r=\"B3\" t=\"inlineStr\"><is><t>c</t></is></c>";
        QTest::newRow("empty table")
            << "A1=a;B1=b;B3=c" << QByteArray("<dimension ref=\"A1\"/><sheetData/>")
            << "<dimension ref=\"A1:B3\"/><sheetData><row r=\"1\">" + a1 + b1 + "</row><row r=\"3\">" + b3 +
                   "</row></sheetData>";
        QTest::newRow("rows before, between and after")
            << "A1=a;B1=b;B3=c"
            << QByteArray("<dimension ref=\"A2:A5\"/><sheetData><row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"5\" ht=\"9\"/></sheetData>")
            << "<dimension ref=\"A1:B5\"/><sheetData><row r=\"1\">" + a1 + b1 +
                   "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"3\">" + b3 +
                   "</row><row r=\"5\" ht=\"9\"/></sheetData>";
        QTest::newRow("cells before, over and after in a row")
            << "A1=a;B1=b"
            << QByteArray("<sheetData><row r=\"1\" spans=\"2:4\"><c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"D1\"><v>2</v></c></row></sheetData>")
            << "<sheetData><row r=\"1\" spans=\"1:4\">" + a1 + b1 + "<c r=\"D1\"><v>2</v></c></row></sheetData>";
        QTest::newRow("styles of the row, the column and the cell")
            << "A1=a;B1=b;B3=c"
            << QByteArray("<cols><col min=\"2\" max=\"3\" width=\"9\" style=\"5\"/></cols><sheetData><row r=\"1\"><c r=\"A1\" s=\"2\"><v>1</v></c></row>"
                          "<row r=\"3\" s=\"7\" customFormat=\"1\"/></sheetData>")
            << QByteArray("<cols><col min=\"2\" max=\"3\" width=\"9\" style=\"5\"/></cols><sheetData><row r=\"1\"><c r=\"A1\" s=\"2\" t=\"inlineStr\"><is><t>a</t></is></c>"
                          "<c r=\"B1\" s=\"5\" t=\"inlineStr\"><is><t>b</t></is></c></row><row r=\"3\" s=\"7\" customFormat=\"1\">"
                          "<c r=\"B3\" s=\"7\" t=\"inlineStr\"><is><t>c</t></is></c></row></sheetData>");
        QTest::newRow("an empty text clears the cell, its style stays")
            << "A1=;B1="
            << QByteArray("<sheetData><row r=\"1\"><c r=\"A1\" s=\"2\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>1+1</f><v>2</v></c><c r=\"C1\"><v>3</v></c></row></sheetData>")
            << QByteArray("<sheetData><row r=\"1\"><c r=\"A1\" s=\"2\"/><c r=\"C1\"><v>3</v></c></row></sheetData>");
        QTest::newRow("cells placed by their neighbours")
            << "B1=b"
            << QByteArray("<sheetData><row><c><v>1</v></c><c/><c><v>3</v></c></row><row><c><v>4</v></c></row></sheetData>")
            << "<sheetData><row><c r=\"A1\"><v>1</v></c>" + b1 + "<c r=\"C1\"><v>3</v></c></row><row><c><v>4</v></c></row></sheetData>";
    }
    void sheetEdits() {
        QFETCH(QString, cells);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        VT_REQUIRE(m_noPython.isEmpty(), m_noPython);
        const QString path = copyOf("handcut.xlsx", "edits.xlsx");
        const QByteArray open = "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        QVERIFY(ReplacePart(path, "xl/worksheets/sheet1.xml", open + before + "</worksheet>"));
        XlsxCellMap map;
        for (const QString& cell : cells.split(';')) {
            int row = 0, column = 0;
            const QString name = cell.section('=', 0, 0);
            QVERIFY(XlsxReader::ParseReference(QStringRef(&name), &row, &column));
            map[{row, column}].text = cell.section('=', 1);
        }
        QString error;
        QCOMPARE(XlsxPackage::WriteCells(path, map, &error), 0);
        QCOMPARE(ReadPart(path, "xl/worksheets/sheet1.xml"), open + after + "</worksheet>");
    }

    // A calculation chain left with nothing goes, with its relationship and its content type.
    void emptiedCalculationChainGoes() {
        VT_REQUIRE(m_noPython.isEmpty(), m_noPython);
        const QString path = copyOf("handcut.xlsx", "chain.xlsx");
        QVERIFY(ReplacePart(path, "xl/calcChain.xml",
                            "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><c r=\"C2\" i=\"3\"/></calcChain>"));
        QString error;
        QCOMPARE(ExcelExporter().Export(path, &m_model, &error), 0);
        const QJsonObject after = Inspect(path, &error);
        QVERIFY2(!after.isEmpty(), qPrintable(error));  // openpyxl reads it
        QVERIFY(Entry(after["entries"].toArray(), "xl/calcChain.xml").isEmpty());
        const QString rels = Entry(after["entries"].toArray(), "xl/_rels/workbook.xml.rels")["text"].toString();
        QVERIFY2(!rels.contains("calcChain") && rels.contains("sharedStrings.xml"), qPrintable(rels));
        const QString types = Entry(after["entries"].toArray(), "[Content_Types].xml")["text"].toString();
        QVERIFY2(!types.contains("calcChain") && types.contains("/xl/sharedStrings.xml"), qPrintable(types));
    }

    // Files that cannot be read as a workbook this can edit are left byte for byte as they were,
    // and the reason is told.
    void refusesAndKeepsTheFile_data() {
        QTest::addColumn<QString>("fixture");  // made from this one
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("truncated zip") << "openpyxl.xlsx" << "truncate" << "not a workbook";
        QTest::newRow("text named .xlsx") << "" << "text" << "not a workbook";
        QTest::newRow("encrypted workbook (not a zip)") << "" << "ole" << "not a workbook";
        QTest::newRow("zip without a workbook") << "" << "zip" << "not a workbook (no xl/workbook.xml)";
        QTest::newRow("array formula cut through") << "handcut-array.xlsx" << "" << "array formula (C1:D1)";
        QTest::newRow("rows out of order") << "handcut.xlsx" << "unordered" << "rows out of order";
        QTest::newRow("sheet not in UTF-8") << "handcut.xlsx" << "latin1" << "not UTF-8";
        QTest::newRow("sheet with a DTD") << "handcut.xlsx" << "dtd" << "DTD";
        QTest::newRow("only chart sheets") << "handcut.xlsx" << "charts" << "no worksheet";
    }
    void refusesAndKeepsTheFile() {
        QFETCH(QString, fixture);
        QFETCH(QString, how);
        QFETCH(QString, reason);
        const QString name = QString::fromUtf8(QTest::currentDataTag()).replace(' ', '-') + ".xlsx";
        QString path = m_dir.filePath(name);
        QFile::remove(path);
        if (!fixture.isEmpty()) {
            VT_REQUIRE(m_noPython.isEmpty(), m_noPython);
            path = copyOf(fixture, name);
        }
        const QByteArray sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        if (how == "truncate") QVERIFY(WriteBytes(path, FileBytes(path).left(int(QFileInfo(path).size() / 2))));
        if (how == "text") QVERIFY(WriteBytes(path, "ip,account\n10.1.1.1,old\n"));
        if (how == "ole") QVERIFY(WriteBytes(path, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(4096, '\0')));
        if (how == "zip") QVERIFY(ReplacePart(path, "hello.txt", "not a workbook"));
        if (how == "unordered")
            QVERIFY(ReplacePart(path, "xl/worksheets/sheet1.xml",
                                sheet + "<sheetData><row r=\"2\"/><row r=\"1\"/></sheetData></worksheet>"));
        if (how == "latin1")
            QVERIFY(ReplacePart(path, "xl/worksheets/sheet1.xml",
                                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + sheet + "<sheetData/></worksheet>"));
        if (how == "dtd")
            QVERIFY(ReplacePart(path, "xl/worksheets/sheet1.xml",
                                "<!DOCTYPE w [<!ENTITY a \"aaaa\">]>" + sheet + "<sheetData/></worksheet>"));
        if (how == "charts")
            QVERIFY(ReplacePart(path, "xl/_rels/workbook.xml.rels",
                                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                "relationships/chartsheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"));
        ::chmod(QFile::encodeName(path).constData(), 0600);
        const QByteArray before = FileBytes(path);
        QVERIFY(!before.isEmpty());

        QString error;
        QCOMPARE(ExcelExporter().Export(path, &m_model, &error), int(LUMO_ERR_FORMAT));
        QVERIFY2(error.contains(path) && error.contains("left as it is") && error.contains(reason), qPrintable(error));
        QCOMPARE(FileBytes(path), before);
        QCOMPARE(ModeOf(path), mode_t(0600));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp-").size(), 0);
    }

    // An array formula or a data table fills its whole range from its first cell: the table may
    // take that range whole, never a part of it, wherever the range starts. Refused, the file
    // stays byte for byte; a range beside the table stays as it was.
    void arrayFormulaOverTheTable_data() {
        QTest::addColumn<QString>("type");   // of the formula: array or dataTable
        QTest::addColumn<QString>("range");  // that it fills
        QTest::addColumn<QString>("table");  // the cells written
        QTest::addColumn<bool>("refused");
        QTest::newRow("from above") << "array" << "A1:A3" << "A2:C4" << true;
        QTest::newRow("from the left") << "array" << "A1:C1" << "B1:D2" << true;
        QTest::newRow("over one corner") << "array" << "A1:B2" << "B2:C3" << true;
        QTest::newRow("around the table") << "array" << "A1:E6" << "B2:C3" << true;
        QTest::newRow("from inside on past it") << "array" << "B2:B5" << "A1:C3" << true;
        QTest::newRow("data table from above") << "dataTable" << "B1:B4" << "A3:C4" << true;
        QTest::newRow("inside, whole") << "array" << "B2:B3" << "A1:C4" << false;
        QTest::newRow("just above") << "array" << "A1:C1" << "A2:C4" << false;
        QTest::newRow("just left") << "array" << "A1:A4" << "B1:C4" << false;
        QTest::newRow("just below and right") << "array" << "D5:E6" << "A1:C4" << false;
    }
    void arrayFormulaOverTheTable() {
        QFETCH(QString, type);
        QFETCH(QString, range);
        QFETCH(QString, table);
        QFETCH(bool, refused);
        const QString path = m_dir.filePath("array.xlsx");
        QFile::remove(path);
        QVERIFY(MakeFixture(OperatorCells, path));
        QVERIFY(ReplacePart(path, "xl/worksheets/sheet1.xml", SheetWithArray(type, range)));
        const QByteArray before = FileBytes(path);
        const XlsxCellMap cells = Rectangle(table);
        QVERIFY(!cells.empty());

        QString error;
        XlsxRefusal refusal = XlsxRefusal::Link;
        const int r = XlsxPackage::WriteCells(path, cells, &error, XlsxEditLimits(), &refusal);
        if (refused) {
            QCOMPARE(r, int(LUMO_ERR_FORMAT));
            QCOMPARE(int(refusal), int(XlsxRefusal::ArrayFormula));
            const QString what = type == "array" ? "an array formula" : "a data table";
            QVERIFY2(error.contains(QStringLiteral("%1 (%2) over some of the table's cells").arg(what, range)),
                     qPrintable(error));
            QCOMPARE(FileBytes(path), before);
            QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp-").size(), 0);
            return;
        }
        QVERIFY2(r == LUMO_OK, qPrintable(error));
        QCOMPARE(int(refusal), int(XlsxRefusal::None));
        // Under the table whole, the table's cells take its place; beside it, it stays.
        bool under = true;
        for (const auto& c : Rectangle(range)) under = under && cells.count(c.first);
        QCOMPARE(ReadPart(path, "xl/worksheets/sheet1.xml").contains("ref=\"" + range.toLatin1() + '"'), !under);
    }

    // Replacing the workbook keeps what the file carries besides its bytes: its access list (a
    // read entry for another user on a root:users 600 file), a user's attribute, its owner, group
    // and bits; and gives it no access list it did not have (a folder's default one for new
    // files). On the disk of the build: not every tmpfs keeps users' attributes.
    void keepsAccessListAndAttributes_data() {
        QTest::addColumn<bool>("accessList");
        QTest::addColumn<bool>("folderDefault");
        QTest::newRow("a user's attribute") << false << false;
        QTest::newRow("an access list with a read entry for another user") << true << false;
        QTest::newRow("no access list from the folder's default") << false << true;
        QTest::newRow("its own access list, not the folder's default") << true << true;
    }
    void keepsAccessListAndAttributes() {
        QFETCH(bool, accessList);
        QFETCH(bool, folderDefault);
        QTemporaryDir dir(QCoreApplication::applicationDirPath() + "/xattr-XXXXXX");
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("clients.xlsx");
        const QByteArray file = QFile::encodeName(path);
        QVERIFY(MakeFixture(OperatorCells, path));
        if (::setxattr(file.constData(), "user.vantel.origin", "the operator's", 14, 0) != 0) {
            if (errno == ENOTSUP) QSKIP("this file system keeps no users' attributes");
            QFAIL(strerror(errno));
        }
        if (::geteuid() == 0) {
            const group* users = ::getgrnam("users");
            QVERIFY(::chown(file.constData(), 0, users ? users->gr_gid : 0) == 0);
        }
        QVERIFY(::chmod(file.constData(), 0600) == 0);
        if (accessList) {
            const QByteArray acl = AccessList(
                {{UserObj, 6, kNoId}, {User, 4, kDaemon}, {GroupObj, 0, kNoId}, {Mask, 4, kNoId}, {Other, 0, kNoId}});
            if (::setxattr(file.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) != 0) {
                if (errno == ENOTSUP) QSKIP("this file system keeps no access lists");
                QFAIL(strerror(errno));
            }
            QCOMPARE(ModeOf(path), mode_t(0640));  // the group's bits show the list's mask
        }
        if (folderDefault) {
            const QByteArray acl = AccessList(
                {{UserObj, 7, kNoId}, {User, 6, kDaemon}, {GroupObj, 5, kNoId}, {Mask, 7, kNoId}, {Other, 5, kNoId}});
            const QByteArray folder = QFile::encodeName(dir.path());
            if (::setxattr(folder.constData(), "system.posix_acl_default", acl.constData(), size_t(acl.size()),
                           0) != 0) {
                if (errno == ENOTSUP) QSKIP("this file system keeps no access lists");
                QFAIL(strerror(errno));
            }
        }
        int err = 0;
        const QMap<QByteArray, QByteArray> before = AttributesOf(path, &err);
        QCOMPARE(err, 0);
        QCOMPARE(before.contains("system.posix_acl_access"), accessList);
        struct stat was {};
        QVERIFY(::stat(file.constData(), &was) == 0);

        QString error;
        QCOMPARE(ExcelExporter().Export(path, &m_model, &error), 0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(ReadPart(path, "xl/worksheets/sheet1.xml").contains("10.0.0.2"));
        const QMap<QByteArray, QByteArray> after = AttributesOf(path, &err);
        QCOMPARE(err, 0);
        QCOMPARE(after.keys(), before.keys());
        for (const QByteArray& name : before.keys()) QCOMPARE(after[name].toHex(), before[name].toHex());
        struct stat is {};
        QVERIFY(::stat(file.constData(), &is) == 0);
        QCOMPARE(is.st_mode, was.st_mode);
        QCOMPARE(is.st_uid, was.st_uid);
        QCOMPARE(is.st_gid, was.st_gid);
        QCOMPARE(Leftovers(dir.path(), {"clients.xlsx"}), QStringList());
    }

    // An attribute the new file cannot be given leaves the workbook as it was, and says which:
    // a file's capabilities, which only a process allowed to set them can give the new file.
    void refusesWhatCannotBeKept() {
        if (::geteuid() != 0) QSKIP("only the superuser gives a file capabilities");
        QTemporaryDir dir(QCoreApplication::applicationDirPath() + "/xattr-XXXXXX");
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("clients.xlsx");
        const QByteArray file = QFile::encodeName(path);
        QVERIFY(MakeFixture(OperatorCells, path));
        QVERIFY(::chmod(file.constData(), 0640) == 0);
        // Revision 2 of the attribute: binding a low port, permitted.
        const QByteArray caps = QByteArray::fromHex("00000002"
                                                    "00040000"
                                                    "00000000"
                                                    "00000000"
                                                    "00000000");
        if (::setxattr(file.constData(), "security.capability", caps.constData(), size_t(caps.size()), 0) != 0)
            QSKIP(qPrintable(QString("cannot give a file capabilities here: %1").arg(strerror(errno))));
        const QByteArray before = FileBytes(path);
        int err = 0;
        const QMap<QByteArray, QByteArray> attributes = AttributesOf(path, &err);
        QVERIFY(attributes.contains("security.capability"));

        QString error;
        XlsxRefusal refusal = XlsxRefusal::None;
        int r = 0;
        {
            WithoutCapability without(CAP_SETFCAP);
            QVERIFY(without.ok());
            r = ExcelExporter().Export(path, &m_model, &error, &refusal);
        }
        QCOMPARE(r, int(LUMO_ERR_REFUSED));
        QCOMPARE(int(refusal), int(XlsxRefusal::Attributes));
        QVERIFY2(error.contains(path) && error.contains("security.capability") && error.contains("left as it is"),
                 qPrintable(error));
        QCOMPARE(FileBytes(path), before);
        QCOMPARE(AttributesOf(path, &err), attributes);
        QCOMPARE(ModeOf(path), mode_t(0640));
        QCOMPARE(Leftovers(dir.path(), {"clients.xlsx"}), QStringList());
    }

    // The new file is made by the user who exports, and only the superuser may give it to
    // another user: a workbook keeps its owner and group, or stays as it was. Another user who
    // may write into root's workbook through its group is refused (the file would become theirs,
    // without the trusted attribute they cannot see); its owner writes it, but cannot give the new
    // file a group it is not in; the superuser keeps any owner. The other user works in a forked
    // child, in a folder open to all without the sticky bit, so that its rename would go through.
    void keepsOwnerOrRefuses_data() {
        QTest::addColumn<bool>("byRoot");        // who exports: the superuser, else the other user
        QTest::addColumn<bool>("ownedByOther");  // the file's owner: the other user, else root
        QTest::addColumn<bool>("groupOfOther");  // the file's group: the other user's, else root's
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("trusted");       // a trusted attribute that root set on the file
        QTest::addColumn<QStringList>("refused");  // what the reason names (@u, @g: the other's ids); none: written
        QTest::newRow("another user into root's workbook of its group")
            << false << false << true << 0660 << true << QStringList{"the owner root (uid 0)", "(uid @u)"};
        QTest::newRow("the owner into its own workbook") << false << true << true << 0640 << false << QStringList();
        QTest::newRow("the owner into its workbook of a group it is not in")
            << false << true << false << 0660 << true << QStringList{"the group root (gid 0)", "(gid @g)"};
        QTest::newRow("root into another user's workbook") << true << true << true << 0640 << true << QStringList();
    }
    void keepsOwnerOrRefuses() {
        QFETCH(bool, byRoot);
        QFETCH(bool, ownedByOther);
        QFETCH(bool, groupOfOther);
        QFETCH(int, mode);
        QFETCH(bool, trusted);
        QFETCH(QStringList, refused);
        if (::geteuid() != 0) QSKIP("only the superuser acts as another user and gives files to others");
        const passwd* pw = ::getpwnam("daemon");
        if (!pw) pw = ::getpwnam("nobody");
        if (!pw) QSKIP("no user daemon or nobody here");
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        QVERIFY(uid != 0 && gid != 0);
        QTemporaryDir dir(QDir::tempPath() + "/owner-XXXXXX");
        QVERIFY(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path());
        QVERIFY(::chmod(folder.constData(), 0777) == 0);
        const QString path = dir.filePath("clients.xlsx");
        const QByteArray file = QFile::encodeName(path);
        QVERIFY(MakeFixture(OperatorCells, path));
        QVERIFY(::chown(file.constData(), ownedByOther ? uid : 0, groupOfOther ? gid : 0) == 0);
        QVERIFY(::chmod(file.constData(), mode_t(mode)) == 0);
        if (trusted && ::setxattr(file.constData(), "trusted.vantel.mark", "root's", 6, 0) != 0) {
            if (errno != ENOTSUP) QFAIL(strerror(errno));
            trusted = false;  // the file system keeps none: the rest still holds
        }
        const QByteArray before = FileBytes(path);
        int err = 0;
        const QMap<QByteArray, QByteArray> attributes = AttributesOf(path, &err);
        QCOMPARE(err, 0);
        QCOMPARE(attributes.contains("trusted.vantel.mark"), trusted);
        struct stat was {};
        QVERIFY(::stat(file.constData(), &was) == 0);

        int r = 0;
        XlsxRefusal refusal = XlsxRefusal::None;
        QString error;
        if (byRoot) {
            r = ExcelExporter().Export(path, &m_model, &error, &refusal);
        } else {
            // The child says "<result> <refusal> <reason>", or exits 2 where it cannot become
            // the other user and 3 where that user cannot write into the folder.
            int out[2];
            QVERIFY(::pipe2(out, O_CLOEXEC) == 0);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(out[0]);
                if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                    ::_exit(2);
                if (::access(folder.constData(), W_OK | X_OK) != 0) ::_exit(3);
                XlsxRefusal kind = XlsxRefusal::None;
                QString why;
                const int result = ExcelExporter().Export(path, &m_model, &why, &kind);
                const QByteArray said =
                    QByteArray::number(result) + ' ' + QByteArray::number(int(kind)) + ' ' + why.toUtf8();
                const bool sent = ::write(out[1], said.constData(), size_t(said.size())) == ssize_t(said.size());
                ::_exit(sent ? 0 : 4);
            }
            ::close(out[1]);
            QByteArray said;
            char buffer[4096];
            for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                said.append(buffer, int(n));
            }
            ::close(out[0]);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY2(WIFEXITED(status), "the exporting child was killed");
            VT_REQUIRE(WEXITSTATUS(status) != 3,
                       QString("user %1 cannot write into %2: the path to it is closed").arg(uid).arg(dir.path()));
            QCOMPARE(WEXITSTATUS(status), 0);
            const QList<QByteArray> parts = said.split(' ');
            QVERIFY2(parts.size() >= 2, said.constData());
            r = parts[0].toInt();
            refusal = XlsxRefusal(parts[1].toInt());
            error = QString::fromUtf8(said.mid(parts[0].size() + parts[1].size() + 2));
        }
        struct stat is {};
        QVERIFY(::stat(file.constData(), &is) == 0);
        QCOMPARE(is.st_uid, was.st_uid);
        QCOMPARE(is.st_gid, was.st_gid);
        QCOMPARE(is.st_mode, was.st_mode);
        const QMap<QByteArray, QByteArray> after = AttributesOf(path, &err);
        QCOMPARE(QString(after.keys().join(' ')), QString(attributes.keys().join(' ')));
        QCOMPARE(after, attributes);
        QCOMPARE(Leftovers(dir.path(), {"clients.xlsx"}), QStringList());
        if (refused.isEmpty()) {
            QVERIFY2(r == LUMO_OK, qPrintable(error));
            QVERIFY(ReadPart(path, "xl/worksheets/sheet1.xml").contains("10.0.0.2"));
            return;
        }
        QCOMPARE(r, int(LUMO_ERR_REFUSED));
        QCOMPARE(int(refusal), int(XlsxRefusal::Owner));
        QVERIFY2(error.contains(path) && error.contains("left as it is"), qPrintable(error));
        for (QString text : refused) {
            text.replace("@u", QString::number(uid)).replace("@g", QString::number(gid));
            QVERIFY2(error.contains(text), qPrintable(text + " in: " + error));
        }
        QCOMPARE(FileBytes(path), before);
    }

    // A link is written through, as a link to a file that is there is: the file it names is
    // made when it is not there yet, and the link stays. A link into a folder that does not
    // exist, or round in a loop, is refused and nothing is made.
    void writesThroughDanglingLinks_data() {
        QTest::addColumn<QStringList>("links");  // "name>target", made in this order; "@" is the folder
        QTest::addColumn<QString>("made");       // the file the export makes; empty: refused
        QTest::addColumn<QString>("reason");     // of the refusal
        QTest::newRow("to a file not yet made") << QStringList{"clients.xlsx>sub/made.xlsx"} << "sub/made.xlsx" << "";
        QTest::newRow("through a second link")
            << QStringList{"clients.xlsx>@/second", "second>sub/made.xlsx"} << "sub/made.xlsx" << "";
        QTest::newRow("into a folder that does not exist")
            << QStringList{"clients.xlsx>missing/made.xlsx"} << "" << "in a folder that does not exist";
        QTest::newRow("round a loop") << QStringList{"clients.xlsx>second", "second>clients.xlsx"} << ""
                                      << "leads round in a loop";
        QTest::newRow("to itself") << QStringList{"clients.xlsx>clients.xlsx"} << "" << "leads round in a loop";
    }
    void writesThroughDanglingLinks() {
        QFETCH(QStringList, links);
        QFETCH(QString, made);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        for (const QString& link : links) {
            const QString target = link.section('>', 1).replace('@', dir.path());
            QVERIFY(::symlink(QFile::encodeName(target).constData(),
                              QFile::encodeName(dir.filePath(link.section('>', 0, 0))).constData()) == 0);
        }
        auto tree = [&] {
            QStringList names;
            QDirIterator it(dir.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) names << QDir(dir.path()).relativeFilePath(it.next());
            names.sort();
            return names;
        };
        const QStringList before = tree();
        const QString path = dir.filePath("clients.xlsx");

        QString error;
        XlsxRefusal refusal = XlsxRefusal::None;
        const int r = ExcelExporter().Export(path, &m_model, &error, &refusal);
        QVERIFY(QFileInfo(path).isSymLink());
        if (made.isEmpty()) {
            QCOMPARE(r, int(LUMO_ERR_WRITE));
            QCOMPARE(int(refusal), int(XlsxRefusal::Link));
            QVERIFY2(error.contains(path) && error.contains(reason), qPrintable(error));
            QCOMPARE(tree(), before);
            return;
        }
        QVERIFY2(r == LUMO_OK, qPrintable(error));
        std::vector<XlsxSheet> sheets;
        QCOMPARE(XlsxReader::Read(dir.filePath(made), &sheets, &error), 0);
        QVERIFY(!sheets.empty());
        QCOMPARE(sheets[0].cells[std::make_pair(1, 1)].text, QString("IP"));
        QCOMPARE(sheets[0].cells[std::make_pair(3, 2)].text, QString("ben"));
        QStringList expected = before + QStringList{made};
        expected.sort();
        QCOMPARE(tree(), expected);
    }

    // A new file that cannot be written leaves the workbook as it was, and says why: a folder
    // that takes no new file, a full disk (named as such).
    void writeFailureKeepsTheFile_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("read-only folder") << false;
        QTest::newRow("full disk") << true;
    }
    void writeFailureKeepsTheFile() {
        QFETCH(bool, full);
        VT_REQUIRE(m_noPython.isEmpty(), m_noPython);
        vt::SmallTmpfs disk;
        QTemporaryDir plain;
        QString folder = plain.path();
        const bool root = ::geteuid() == 0;
        if (full || root) {
            QString why;
            VT_REQUIRE(disk.Mount(256 * 1024, &why), why);
            folder = disk.path();
        }
        const QString path = folder + "/clients.xlsx";
        QVERIFY(QFile::copy(m_fixtures + "/openpyxl.xlsx", path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        const QByteArray before = FileBytes(path);
        if (full) {
            QVERIFY(disk.Fill());
        } else if (root) {
            // The superuser writes into any folder: the file system itself takes nothing new.
            QVERIFY(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        } else {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        }
        QString error;
        const int r = ExcelExporter().Export(path, &m_model, &error);
        if (!full && !root) ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(r, full ? int(LUMO_ERR_DISKFULL) : int(LUMO_ERR_WRITE));
        QVERIFY2(error.contains(full ? "the disk is full: " + path : "cannot write " + path), qPrintable(error));
        QCOMPARE(FileBytes(path), before);
        QCOMPARE(ModeOf(path), mode_t(0600));
        QCOMPARE(Leftovers(folder, {"clients.xlsx"}), QStringList());
    }

    // Texts read back as they were written, in a new workbook and in an existing one: markup
    // characters, spaces at the ends, line breaks, characters XML cannot carry, text that looks
    // like their escape; an empty text clears its cell; a number stays a number.
    void textsReadBackAsWritten_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new workbook") << false;
        QTest::newRow("existing workbook") << true;
    }
    void textsReadBackAsWritten() {
        QFETCH(bool, existing);
        VT_REQUIRE(m_noPython.isEmpty(), m_noPython);
        const QStringList texts{"<&>\"'", "  spaces around  ", "tab\there\nnew line", "_x0041_ stays",
                                QString::fromUtf8("😀 é 中文"), QString("ctrl") + QChar(1) + "char" + QChar(0x1f),
                                "cr\rhere", ""};
        QStandardItemModel model(1, texts.size());
        for (int c = 0; c < texts.size(); ++c) {
            model.setHeaderData(c, Qt::Horizontal, QStringLiteral("h%1").arg(c));
            model.setItem(0, c, new QStandardItem(texts[c]));
        }
        const QString path = existing ? copyOf("openpyxl.xlsx", "texts.xlsx") : m_dir.filePath("texts-new.xlsx");
        QFile::remove(m_dir.filePath("texts-new.xlsx"));
        ExcelExporter exporter;
        QVERIFY(exporter.Open(path));
        exporter.WriteModel(&model);
        exporter.SetCell(4, 2, 42);
        QString error;
        QCOMPARE(exporter.SaveAndQuit(&error), 0);
        const QJsonObject book = Inspect(path, &error)["book"].toObject();
        QVERIFY2(!book.isEmpty(), qPrintable(error));
        const QJsonObject cells = book["sheets"].toArray()[0].toObject()["cells"].toObject();
        const QJsonObject read = book["texts"].toObject();
        for (int c = 0; c < texts.size(); ++c) {
            const QString name = XlsxPackage::CellName(2, c + 1);
            if (texts[c].isEmpty()) {
                QVERIFY2(!cells.contains(name), qPrintable(name));  // B2 held 7 in the existing workbook
                continue;
            }
            QCOMPARE(read[name].toString(), texts[c]);
        }
        QCOMPARE(cells["B4"].toArray().at(0).toDouble(), 42.0);
        QCOMPARE(cells["B4"].toArray().at(1).toString(), QString("n"));
    }

    // A text longer than a cell holds: nothing is written, the old workbook stays.
    void tooLongTextWritesNothing() {
        VT_REQUIRE(m_noPython.isEmpty(), m_noPython);
        QStandardItemModel model(1, 1);
        model.setItem(0, 0, new QStandardItem(QString(XlsxPackage::kMaxText + 1, 'x')));
        const QString existing = copyOf("openpyxl.xlsx", "long.xlsx");
        const QByteArray before = FileBytes(existing);
        const QString fresh = m_dir.filePath("long-new.xlsx");
        QString error;
        QCOMPARE(ExcelExporter().Export(existing, &model, &error), int(LUMO_ERR_WRITE));
        QVERIFY2(error.contains("32767"), qPrintable(error));
        QCOMPARE(FileBytes(existing), before);
        QCOMPARE(ExcelExporter().Export(fresh, &model, &error), int(LUMO_ERR_WRITE));
        QVERIFY(!QFileInfo::exists(fresh));
    }

    // A shared formula's text moved to the cell that now defines it.
    void shiftFormula_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("moved");
        QTest::newRow("relative") << "A2*2" << 2 << 0 << "A4*2";
        QTest::newRow("absolute stays") << "$A$1+A1" << 1 << 1 << "$A$1+B2";
        QTest::newRow("half absolute") << "$A1+A$1" << 1 << 1 << "$A2+B$1";
        QTest::newRow("range") << "SUM(A1:B2)" << 1 << 0 << "SUM(A2:B3)";
        QTest::newRow("function named like a cell") << "LOG10(A1)+ATAN2(B1,1)" << 1 << 0 << "LOG10(A2)+ATAN2(B2,1)";
        QTest::newRow("other sheets") << "Sheet2!A1+'My Sheet'!B2" << 1 << 1 << "Sheet2!B2+'My Sheet'!C3";
        QTest::newRow("texts stay") << "\"A1\"&A1&\"say \"\"B2\"\"\"" << 1 << 0 << "\"A1\"&A2&\"say \"\"B2\"\"\"";
        QTest::newRow("whole columns and rows") << "SUM(A:A)+SUM(1:1)+SUM($C:$C)" << 1 << 1 << "SUM(B:B)+SUM(2:2)+SUM($C:$C)";
        QTest::newRow("leaves the sheet") << "A1048576+XFD1" << 1 << 1 << "#REF!+#REF!";
        QTest::newRow("table and other workbook") << "Table1[Col1]+[1]Sheet1!A1" << 1 << 0 << "Table1[Col1]+[1]Sheet1!A2";
        QTest::newRow("errors, numbers, names") << "#REF!+1E3+Total+TRUE+A1" << 1 << 0 << "#REF!+1E3+Total+TRUE+A2";
        QTest::newRow("newer functions") << "_xlfn.CONCAT(A1,\"x\")" << 0 << 1 << "_xlfn.CONCAT(B1,\"x\")";
    }
    void shiftFormula() {
        QFETCH(QString, formula);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(QString, moved);
        QCOMPARE(XlsxPackage::ShiftFormula(formula, rows, columns), moved);
    }

    // Files built to hurt the reader are refused with a reason, within the limits given.
    void readerRefusesHostileParts_data() {
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<int>("extraParts");  // parts added beside the sheet
        QTest::addColumn<int>("extraBytes");  // of random bytes each
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("editorRefuses");  // the workbook editor too (it reads no other cells)
        QByteArray many = "<worksheet><sheetData><row r=\"1\">";
        for (int c = 1; c <= 200; ++c) many += "<c><v>1</v></c>";
        many += "</row></sheetData></worksheet>";
        QTest::newRow("too many cells") << many << 0 << 0 << "more than 100 cells" << false;
        QTest::newRow("nested too deeply")
            << QByteArray("<worksheet>") + QByteArray("<x>").repeated(100) + QByteArray("</x>").repeated(100) +
                   "</worksheet>"
            << 0 << 0 << "nested too deeply" << true;
        QTest::newRow("entities")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                          "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>&b;</t></is></c></row>"
                          "</sheetData></worksheet>")
            << 0 << 0 << "DTD" << true;
        QTest::newRow("larger than a part may be") << QByteArray(5000, ' ') << 0 << 0 << "more than 4096 bytes" << true;
        QTest::newRow("cell beyond the sheet")
            << QByteArray("<worksheet><sheetData><row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>")
            << 0 << 0 << "bad cell reference" << true;
        QTest::newRow("string that does not exist")
            << QByteArray("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row></sheetData></worksheet>")
            << 0 << 0 << "shared string that does not exist" << false;
        const QByteArray plain("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>");
        QTest::newRow("too many parts") << plain << 50 << 8 << "more than 40 parts" << true;
        QTest::newRow("file too large") << plain << 1 << 300 * 1024 << "larger than 262144 bytes" << true;
    }
    void readerRefusesHostileParts() {
        QFETCH(QByteArray, sheet);
        QFETCH(int, extraParts);
        QFETCH(int, extraBytes);
        QFETCH(QString, reason);
        QFETCH(bool, editorRefuses);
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

        // The workbook editor refuses them as well, within its own limits, and the file stays.
        if (!editorRefuses) return;
        XlsxEditLimits edit;
        edit.fileBytes = limits.fileBytes;
        edit.entries = limits.entries;
        edit.depth = limits.depth;
        edit.partBytes = limits.memberBytes;
        sheet.replace("<worksheet>", "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">");
        QVERIFY(ReplacePart(path, "xl/worksheets/sheet1.xml", sheet));
        const QByteArray before = FileBytes(path);
        XlsxCellMap cells;
        cells[{1, 1}].text = "new";
        QCOMPARE(XlsxPackage::WriteCells(path, cells, &error, edit), int(LUMO_ERR_FORMAT));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(FileBytes(path), before);
    }
};

QTEST_GUILESS_MAIN(TestExcelExporter)
#include "tst_excelexporter.moc"
