/*
 * Reads every worksheet of an .xlsx package into a list of XlsxSheet values, each a name and its
 * cells keyed by (row, column), refusing files over the given limits. Archive opens the zip and
 * unpacks named parts while counting the bytes of all parts together; XmlWalk steps through each
 * part's elements, refusing DTDs and deep nesting. Reader follows the package relationships to the
 * workbook part and lists its sheets in document order. It reads the shared strings and styles
 * before any sheet, because a sheet's cells look up string indexes and number formats in them.
 * XlsxReader::Read runs one Reader and hands over the sheets only when the whole read succeeded.
 */
#include "xlsxreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <cmath>
#include <zip.h>

#include "LumoBase/LumoResult.h"

namespace {

// The largest row and column a sheet can address; a row number or reference beyond them marks the
// sheet as damaged.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

// The parts of one archive, read with the limits counted over all of them.
class Archive {
public:
    // Only a reference to the limits is kept, so the limits object must outlive the Archive.
    explicit Archive(const XlsxLimits& limits) : m_limits(limits) {}
    ~Archive() {
        // zip_discard closes the archive without writing anything back; it also runs when Open
        // failed after zip_open succeeded, as on the entry count check.
        if (m_zip) zip_discard(m_zip);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool Open(const QString& path, QString* error) {
        // The size on disk is checked before libzip opens anything; a missing file reads as size 0
        // here and fails in zip_open instead.
        if (QFileInfo(path).size() > m_limits.fileBytes) {
            *error = QStringLiteral("the file is larger than %1 bytes").arg(m_limits.fileBytes);
            return false;
        }
        int code = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
        if (!m_zip) {
            zip_error_t e;
            // Turns the code zip_open left into libzip's message for the error text.
            zip_error_init_with_code(&e, code);
            *error = QStringLiteral("not a workbook (%1)").arg(QString::fromUtf8(zip_error_strerror(&e)));
            zip_error_fini(&e);
            return false;
        }
        if (zip_get_num_entries(m_zip, 0) > m_limits.entries) {
            *error = QStringLiteral("the archive holds more than %1 parts").arg(m_limits.entries);
            return false;
        }
        return true;
    }

    // 1 with the part in *out, 0 when the archive has no such part, -1 with *error set.
    int Read(const QString& name, QByteArray* out, QString* error) {
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        // Any failure to find the name counts as a missing part, so callers decide whether absence
        // is an error.
        if (zip_stat(m_zip, n.constData(), 0, &st) != 0) return 0;
        // The stated size is checked first, the bytes really unpacked below: a forged header
        // must not get past the limit either.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(m_limits.memberBytes)) {
            *error = QStringLiteral("the part %1 unpacks to more than %2 bytes").arg(name).arg(m_limits.memberBytes);
            return -1;
        }
        zip_file_t* f = zip_fopen(m_zip, n.constData(), 0);
        if (!f) {
            *error = QStringLiteral("the part %1 cannot be unpacked (%2)").arg(name, QString::fromUtf8(zip_strerror(m_zip)));
            return -1;
        }
        QByteArray data;
        // Parts are read in 64 KiB pieces, so the limits are checked before each piece is kept,
        // not after the whole part is in memory.
        char buffer[65536];
        for (;;) {
            const zip_int64_t got = zip_fread(f, buffer, sizeof buffer);
            if (got < 0) {
                *error = QStringLiteral("the part %1 is damaged (%2)").arg(name, QString::fromUtf8(zip_file_strerror(f)));
                zip_fclose(f);
                return -1;
            }
            if (got == 0) break;
            // With memberBytes at 32 MiB and 32 MiB minus 10 bytes already read, the next 64 KiB
            // piece is refused; the total adds only parts read completely, so a refused part costs
            // nothing toward it.
            if (data.size() + got > m_limits.memberBytes || m_total + data.size() + got > m_limits.totalBytes) {
                *error = QStringLiteral("the workbook unpacks to more than the export reads (part %1)").arg(name);
                zip_fclose(f);
                return -1;
            }
            data.append(buffer, int(got));
        }
        zip_fclose(f);
        // The running total is what makes totalBytes a limit on the whole workbook rather than on
        // one part.
        m_total += data.size();
        *out = data;
        return 1;
    }

private:
    const XlsxLimits& m_limits;
    zip_t* m_zip = nullptr;  // owned
    qint64 m_total = 0;      // bytes unpacked so far
};

// Element-by-element walk over a part that refuses DTDs (no entity tricks) and deep nesting.
class XmlWalk {
public:
    enum Step { Start, End, Done, Failed };
    XmlWalk(const QByteArray& data, int maxDepth) : m_reader(data), m_maxDepth(maxDepth) {}

    // Text, comments and processing instructions are skipped, so each call yields the next start
    // or end tag. Done means the input ended cleanly; Failed covers a DTD, nesting too deep, or
    // malformed XML the reader reported.
    Step Next() {
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::DTD:
                m_error = QStringLiteral("holds a DTD");
                return Failed;
            case QXmlStreamReader::StartElement:
                // Depth rises on each start tag and falls on each end tag; with maxDepth 64 the
                // 65th nested open element fails.
                if (++m_depth > m_maxDepth) {
                    m_error = QStringLiteral("is nested too deeply");
                    return Failed;
                }
                return Start;
            case QXmlStreamReader::EndElement:
                --m_depth;
                return End;
            default:
                break;
            }
        }
        if (m_reader.hasError()) {
            m_error = m_reader.errorString();
            return Failed;
        }
        return Done;
    }
    // The local name, without any namespace prefix, so the checks below match an element whatever
    // prefix the part uses.
    QStringRef Name() const { return m_reader.name(); }
    QStringRef Attribute(const QString& name) const { return m_reader.attributes().value(name); }
    // The relationship id ("r:id"): an attribute "id" in any namespace.
    QString RelationshipId() const {
        for (const QXmlStreamAttribute& a : m_reader.attributes())
            if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty()) return a.value().toString();
        return QString();
    }
    // The text of the element just started; its end is consumed.
    QString Text() {
        // readElementText consumes the end tag, which Next never sees, so the depth is lowered
        // here to keep the count balanced.
        const QString text = m_reader.readElementText(QXmlStreamReader::SkipChildElements);
        --m_depth;
        return text;
    }
    QString Error() const { return m_error; }

private:
    QXmlStreamReader m_reader;
    int m_maxDepth;
    int m_depth = 0;
    QString m_error;
};

struct Relationship {
    QString type;
    QString target;  // the part's name in the archive
};

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"
QString RelsOf(const QString& part) {
    const int slash = part.lastIndexOf('/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

class Reader {
public:
    // error must not be null; each Reader holds the strings, styles and cell count of one read, so
    // it serves a single Run.
    Reader(const XlsxLimits& limits, QString* error) : m_limits(limits), m_archive(limits), m_error(error) {}

    int Run(const QString& path, std::vector<XlsxSheet>* sheets) {
        if (!m_archive.Open(path, m_error)) return LUMO_ERR_FORMAT;
        // The default name is used when the root relationships name no officeDocument; when
        // several do, the last in id order wins, as the map iterates by id.
        QString workbook = QStringLiteral("xl/workbook.xml");
        std::map<QString, Relationship> root;
        // A package without _rels/.rels is not refused: ReadRelationships treats a missing part as
        // having no relationships.
        if (!ReadRelationships(QString(), QStringLiteral("_rels/.rels"), &root)) return LUMO_ERR_FORMAT;
        for (const auto& r : root)
            if (r.second.type.endsWith(QLatin1String("/officeDocument"))) workbook = r.second.target;

        QByteArray data;
        const int found = m_archive.Read(workbook, &data, m_error);
        // The archive has already set *m_error for an unreadable or oversized workbook part.
        if (found < 0) return LUMO_ERR_FORMAT;
        if (found == 0) return Fail(QStringLiteral("not a workbook (no %1)").arg(workbook));
        std::map<QString, Relationship> rels;
        if (!ReadRelationships(workbook, RelsOf(workbook), &rels)) return LUMO_ERR_FORMAT;

        // A vector keeps the workbook's sheet order, which becomes the order of the result.
        std::vector<std::pair<QString, QString>> entries;  // name, relationship id
        XmlWalk walk(data, m_limits.depth);
        for (XmlWalk::Step s; (s = walk.Next()) != XmlWalk::Done;) {
            if (s == XmlWalk::Failed) return Fail(workbook + ' ' + walk.Error());
            if (s == XmlWalk::Start && walk.Name() == QLatin1String("sheet")) {
                if (int(entries.size()) >= m_limits.sheets)
                    return Fail(QStringLiteral("more than %1 sheets").arg(m_limits.sheets));
                entries.emplace_back(walk.Attribute(QStringLiteral("name")).toString(), walk.RelationshipId());
            }
        }
        if (entries.empty()) return Fail(QStringLiteral("the workbook has no sheet"));

        // Strings and styles must be in m_strings and m_styles before ReadSheet runs below; a
        // shared string index read earlier would find nothing.
        for (const auto& r : rels) {
            if (r.second.type.endsWith(QLatin1String("/sharedStrings")) && !ReadSharedStrings(r.second.target))
                return LUMO_ERR_FORMAT;
            if (r.second.type.endsWith(QLatin1String("/styles")) && !ReadStyles(r.second.target))
                return LUMO_ERR_FORMAT;
        }

        for (const auto& entry : entries) {
            const auto it = rels.find(entry.second);
            if (it == rels.end()) return Fail(QStringLiteral("the sheet \"%1\" has no part").arg(entry.first));
            // A chart sheet refuses the whole workbook rather than being skipped.
            if (!it->second.type.endsWith(QLatin1String("/worksheet")))
                return Fail(QStringLiteral("the sheet \"%1\" is not a worksheet (a chart sheet, say) and cannot be kept")
                                .arg(entry.first));
            XlsxSheet sheet;
            sheet.name = entry.first;
            if (!ReadSheet(it->second.target, &sheet)) return LUMO_ERR_FORMAT;
            sheets->push_back(std::move(sheet));
        }
        return LUMO_OK;
    }

private:
    // Fail suits Run, which returns result codes; Refuse suits the helpers, which return bool.
    int Fail(const QString& why) {
        *m_error = why;
        return LUMO_ERR_FORMAT;
    }
    bool Refuse(const QString& why) {
        *m_error = why;
        return false;
    }

    // The relationships of `part` (empty: the package's own); a missing file is no relationship.
    bool ReadRelationships(const QString& part, const QString& relsName, std::map<QString, Relationship>* out) {
        QByteArray data;
        const int found = m_archive.Read(relsName, &data, m_error);
        // found 0 (no such part) gives true, found -1 gives false with the archive's error.
        if (found <= 0) return found == 0;
        // The folder of the part, "xl/" for "xl/workbook.xml" and empty for the package, against
        // which relative targets resolve.
        const QString base = part.left(part.lastIndexOf('/') + 1);
        XmlWalk walk(data, m_limits.depth);
        for (XmlWalk::Step s; (s = walk.Next()) != XmlWalk::Done;) {
            if (s == XmlWalk::Failed) return Refuse(relsName + ' ' + walk.Error());
            if (s != XmlWalk::Start || walk.Name() != QLatin1String("Relationship")) continue;
            if (walk.Attribute(QStringLiteral("TargetMode")) == QLatin1String("External")) continue;
            QString target = walk.Attribute(QStringLiteral("Target")).toString();
            // Absolute "/xl/styles.xml" becomes "xl/styles.xml"; relative "worksheets/sheet1.xml"
            // from "xl/" becomes "xl/worksheets/sheet1.xml", and cleanPath folds "..", so
            // "../docProps/app.xml" becomes "docProps/app.xml".
            target = QDir::cleanPath(target.startsWith('/') ? target.mid(1) : base + target);
            // Only a target that climbs above the package root still starts with "../" after
            // cleaning, and it is dropped.
            if (target.startsWith(QLatin1String("../")) || target == QLatin1String("..")) continue;
            // The cap grows with the sheet limit: with 100 sheets it is 464 distinct ids. A
            // repeated Id overwrites the earlier entry rather than adding one.
            if (out->size() >= size_t(m_limits.sheets) * 4 + 64)
                return Refuse(relsName + QStringLiteral(" holds too many relationships"));
            (*out)[walk.Attribute(QStringLiteral("Id")).toString()] =
                Relationship{walk.Attribute(QStringLiteral("Type")).toString(), target};
        }
        return true;
    }

    bool CountCell(const QString& part) {
        // One counter covers shared strings, number formats, cell styles and the cells of every
        // sheet, so the cells limit bounds their sum.
        if (++m_cells <= m_limits.cells) return true;
        return Refuse(QStringLiteral("%1: more than %2 cells and strings").arg(part).arg(m_limits.cells));
    }

    bool ReadSharedStrings(const QString& part) {
        QByteArray data;
        if (m_archive.Read(part, &data, m_error) < 0) return false;
        XmlWalk walk(data, m_limits.depth);
        QString current;
        bool phonetic = false;  // inside <rPh>: a reading aid, not part of the text
        for (XmlWalk::Step s; (s = walk.Next()) != XmlWalk::Done;) {
            if (s == XmlWalk::Failed) return Refuse(part + ' ' + walk.Error());
            const QStringRef name = walk.Name();
            if (s == XmlWalk::Start) {
                // Each <si> gathers all its <t> runs (rich text comes in several), so the stored
                // text is their concatenation.
                if (name == QLatin1String("si")) current.clear();
                else if (name == QLatin1String("rPh")) phonetic = true;
                else if (name == QLatin1String("t") && !phonetic) current += walk.Text();
            } else if (name == QLatin1String("rPh")) {
                phonetic = false;
            } else if (name == QLatin1String("si")) {
                // Pushing only at </si> keeps the vector index equal to the string's position, the
                // index cells refer to.
                if (!CountCell(part)) return false;
                m_strings.push_back(current);
            }
        }
        return true;
    }

    // The number format of each cell style (cellXfs, by index) with the workbook's format texts.
    bool ReadStyles(const QString& part) {
        QByteArray data;
        if (m_archive.Read(part, &data, m_error) < 0) return false;
        XmlWalk walk(data, m_limits.depth);
        std::map<int, QString> codes;
        bool inCellXfs = false;
        for (XmlWalk::Step s; (s = walk.Next()) != XmlWalk::Done;) {
            if (s == XmlWalk::Failed) return Refuse(part + ' ' + walk.Error());
            const QStringRef name = walk.Name();
            if (name == QLatin1String("cellXfs")) {
                inCellXfs = s == XmlWalk::Start;
            } else if (s == XmlWalk::Start && name == QLatin1String("numFmt")) {
                if (!CountCell(part)) return false;
                codes[walk.Attribute(QStringLiteral("numFmtId")).toInt()] =
                    walk.Attribute(QStringLiteral("formatCode")).toString();
            } else if (s == XmlWalk::Start && inCellXfs && name == QLatin1String("xf")) {
                if (!CountCell(part)) return false;
                m_styles.emplace_back(walk.Attribute(QStringLiteral("numFmtId")).toInt(), QString());
            }
        }
        // Texts are attached after the walk so the order of numFmts and cellXfs in the part does
        // not matter; built-in ids such as 14 have no numFmt and keep an empty text.
        for (auto& style : m_styles) {
            const auto it = codes.find(style.first);
            if (it != codes.end()) style.second = it->second;
        }
        return true;
    }

    bool ReadSheet(const QString& part, XlsxSheet* sheet) {
        QByteArray data;
        const int found = m_archive.Read(part, &data, m_error);
        if (found < 0) return false;
        if (found == 0) return Refuse(QStringLiteral("the sheet \"%1\" is missing").arg(sheet->name));
        XmlWalk walk(data, m_limits.depth);
        int row = 0, column = 0;
        bool inData = false;  // inside <sheetData>: extensions elsewhere may reuse the names
        bool inCell = false, phonetic = false, hasValue = false, hasInline = false;
        QString type, value, inlineText;
        int style = 0;
        auto damaged = [&](const QString& what) {
            return Refuse(QStringLiteral("the sheet \"%1\": %2").arg(sheet->name, what));
        };
        for (XmlWalk::Step s; (s = walk.Next()) != XmlWalk::Done;) {
            if (s == XmlWalk::Failed) return damaged(walk.Error());
            const QStringRef name = walk.Name();
            if (name == QLatin1String("sheetData")) {
                inData = s == XmlWalk::Start;
                continue;
            }
            if (!inData) continue;
            if (s == XmlWalk::Start) {
                if (name == QLatin1String("row")) {
                    const QStringRef r = walk.Attribute(QStringLiteral("r"));
                    bool ok = true;
                    // A row without r follows the previous one: after r="3", an unnumbered row is
                    // 4.
                    row = r.isEmpty() ? row + 1 : r.toInt(&ok);
                    if (!ok || row < 1 || row > kMaxRows) return damaged(QStringLiteral("a bad row number"));
                    // Resetting the column lets cells without r in this row count from column A.
                    column = 0;
                } else if (name == QLatin1String("c")) {
                    const QStringRef ref = walk.Attribute(QStringLiteral("r"));
                    // A cell without r takes the next column, so after C5 comes D5; with r,
                    // ParseReference sets both row and column, which may differ from the enclosing
                    // row's.
                    if (ref.isEmpty()) {
                        // row < 1 means a cell came before any row.
                        if (row < 1 || ++column > kMaxColumns) return damaged(QStringLiteral("a cell out of place"));
                    } else if (!XlsxReader::ParseReference(ref, &row, &column)) {
                        return damaged(QStringLiteral("a bad cell reference"));
                    }
                    inCell = true;
                    type = walk.Attribute(QStringLiteral("t")).toString();
                    // A missing s reads as 0.
                    style = walk.Attribute(QStringLiteral("s")).toInt();
                    // Flags and texts are reset at each cell so nothing carries over from the
                    // previous one.
                    hasValue = hasInline = phonetic = false;
                    value.clear();
                    inlineText.clear();
                } else if (inCell && name == QLatin1String("v")) {
                    // A formula's <f> is not read; the cell takes its cached value.
                    value = walk.Text();
                    hasValue = true;
                } else if (inCell && name == QLatin1String("rPh")) {
                    phonetic = true;
                } else if (inCell && name == QLatin1String("t") && !phonetic) {
                    inlineText += walk.Text();
                    hasInline = true;
                }
            } else if (inCell && name == QLatin1String("rPh")) {
                phonetic = false;
            } else if (inCell && name == QLatin1String("c")) {
                inCell = false;
                XlsxValue cell;
                if (type == QLatin1String("inlineStr")) {
                    // An inline string without text is left out like an empty cell.
                    if (!hasInline) continue;
                    cell.text = inlineText;
                } else if (!hasValue) {
                    continue;  // a formatted empty cell
                } else if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int index = value.trimmed().toInt(&ok);
                    // The index must name a string already read from the shared strings part.
                    if (!ok || index < 0 || index >= int(m_strings.size()))
                        return damaged(QStringLiteral("a shared string that does not exist"));
                    cell.text = m_strings[size_t(index)];
                } else if (type == QLatin1String("b")) {
                    cell.kind = XlsxValue::Boolean;
                    // Only "1" is true; any other value reads as false.
                    cell.number = value.trimmed() == QLatin1String("1") ? 1 : 0;
                } else if (type.isEmpty() || type == QLatin1String("n")) {
                    bool ok = false;
                    cell.kind = XlsxValue::Number;
                    cell.number = value.trimmed().toDouble(&ok);
                    // Text that is no number, and NaN or infinities, mark the sheet as damaged.
                    if (!ok || !std::isfinite(cell.number)) return damaged(QStringLiteral("a bad number"));
                    // Style 0 and indexes past the cellXfs list leave formatId and formatCode as
                    // XlsxValue sets them.
                    if (style > 0 && style < int(m_styles.size())) {
                        cell.formatId = m_styles[size_t(style)].first;
                        cell.formatCode = m_styles[size_t(style)].second;
                    }
                } else {
                    cell.text = value;  // "str" (a formula's text), "e" (an error such as #N/A), "d" (a date)
                }
                // A second cell at the same place replaces the first in the map but is counted
                // again.
                if (!CountCell(part)) return false;
                sheet->cells[{row, column}] = cell;
            }
        }
        return true;
    }

    const XlsxLimits& m_limits;
    Archive m_archive;
    QString* m_error;
    std::vector<QString> m_strings;  // the shared strings, by index
    std::vector<std::pair<int, QString>> m_styles;  // by cell style: number format id and text
    qint64 m_cells = 0;               // cells and strings read so far
};

}  // namespace

// Accepts one to three letters A-Z in either case, then one to seven digits, nothing else; "$A$1",
// "A" and "12" fail. Columns count in base 26 from 1: "AB12" is column 1*26+2 = 28, row 12, and
// "XFD" is 24*676+6*26+4 = 16384. Outputs change only on success.
bool XlsxReader::ParseReference(const QStringRef& ref, int* row, int* column) {
    int i = 0, c = 0, r = 0;
    for (; i < ref.size() && ref.at(i).isLetter(); ++i) {
        const ushort u = ref.at(i).toUpper().unicode();
        if (u < 'A' || u > 'Z' || i >= 3) return false;
        c = c * 26 + (u - 'A' + 1);
    }
    if (i == 0 || i == ref.size()) return false;
    for (int digits = 0; i < ref.size(); ++i, ++digits) {
        const ushort u = ref.at(i).unicode();
        if (u < '0' || u > '9' || digits >= 7) return false;
        r = r * 10 + (u - '0');
    }
    if (c > kMaxColumns || r < 1 || r > kMaxRows) return false;
    *row = r;
    *column = c;
    return true;
}

int XlsxReader::Read(const QString& path, std::vector<XlsxSheet>* sheets, QString* error, const XlsxLimits& limits) {
    QString local;
    // error may be null; messages then go to a local string.
    QString* why = error ? error : &local;
    std::vector<XlsxSheet> read;
    const int r = Reader(limits, why).Run(path, &read);
    // On failure *sheets stays as it was; the partly read sheets are dropped.
    if (r == LUMO_OK) *sheets = std::move(read);
    return r;
}
