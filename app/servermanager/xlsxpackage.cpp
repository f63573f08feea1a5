#include "xlsxpackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "LumoBase/LumoResult.h"
#include "LumoBase/atomicfile.h"
#include "xlsxreader.h"

namespace {

using Cell = std::pair<int, int>;  // (row, column)

bool IsMain(const QStringRef& ns) {
    return ns == QLatin1String("http://schemas.openxmlformats.org/spreadsheetml/2006/main") ||
           ns == QLatin1String("http://purl.oclc.org/ooxml/spreadsheetml/main");
}

QString ZipMessage(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

// Strict UTF-8 (no overlong forms, surrogates or NULs): the byte offsets below follow it.
bool IsUtf8Text(const QByteArray& data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const int n = data.size();
    for (int i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b == 0) return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        unsigned cp = 0, least = 0;
        if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1Fu, least = 0x80;
        else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0Fu, least = 0x800;
        else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07u, least = 0x10000;
        else return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

QByteArray EscapeXml(const QString& text, bool attribute) {
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
        case '\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += c; break;
        }
    }
    return out.toUtf8();
}

bool IsHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// A cell's text as the workbook stores it: characters XML cannot carry become _xHHHH_, and a text
// that reads like such an escape keeps its underscore as _x005F_ so that it reads back unchanged.
QByteArray CellText(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (u == '_' && i + 6 < n && text.at(i + 1) == QLatin1Char('x') && IsHex(text.at(i + 2)) &&
            IsHex(text.at(i + 3)) && IsHex(text.at(i + 4)) && IsHex(text.at(i + 5)) && text.at(i + 6) == QLatin1Char('_')) {
            out += QLatin1String("_x005F_");
        } else if (u == '\r' || (u < 0x20 && u != '\t' && u != '\n') || u == 0xFFFE || u == 0xFFFF) {
            out += QStringLiteral("_x%1_").arg(QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')));
        } else if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);  // half a pair has no UTF-8 form
        } else if (u == '&') {
            out += QLatin1String("&amp;");
        } else if (u == '<') {
            out += QLatin1String("&lt;");
        } else if (u == '>') {
            out += QLatin1String("&gt;");
        } else {
            out += c;
        }
    }
    return out.toUtf8();
}

// Parses "A1" or "A1:C3" (as cell attributes hold them, without $).
bool ParseRange(const QString& ref, int* r1, int* c1, int* r2, int* c2) {
    const int colon = ref.indexOf(QLatin1Char(':'));
    const QStringRef first = colon < 0 ? QStringRef(&ref) : ref.leftRef(colon);
    if (!XlsxReader::ParseReference(first, r1, c1)) return false;
    if (colon < 0) {
        *r2 = *r1;
        *c2 = *c1;
        return true;
    }
    if (!XlsxReader::ParseReference(ref.midRef(colon + 1), r2, c2)) return false;
    if (*r2 < *r1) std::swap(*r1, *r2);
    if (*c2 < *c1) std::swap(*c1, *c2);
    return true;
}

QString RangeName(int r1, int c1, int r2, int c2) {
    const QString first = XlsxPackage::CellName(r1, c1);
    return r1 == r2 && c1 == c2 ? first : first + QLatin1Char(':') + XlsxPackage::CellName(r2, c2);
}

// A start tag written anew from what the reader saw, with some attributes set to new values.
QByteArray StartTag(const QString& qualifiedName, const QXmlStreamNamespaceDeclarations& namespaces,
                    const QXmlStreamAttributes& attributes, const QList<QPair<QString, QString>>& set, bool selfClosing) {
    QByteArray out = '<' + qualifiedName.toUtf8();
    for (const QXmlStreamNamespaceDeclaration& ns : namespaces) {
        out += ns.prefix().isEmpty() ? QByteArray(" xmlns=\"") : " xmlns:" + ns.prefix().toUtf8() + "=\"";
        out += EscapeXml(ns.namespaceUri().toString(), true) + '"';
    }
    QList<QPair<QString, QString>> left = set;
    for (const QXmlStreamAttribute& a : attributes) {
        QString value = a.value().toString();
        for (int i = 0; i < left.size(); ++i)
            if (left[i].first == a.qualifiedName()) {
                value = left.takeAt(i).second;
                break;
            }
        out += ' ' + a.qualifiedName().toUtf8() + "=\"" + EscapeXml(value, true) + '"';
    }
    for (const auto& a : left) out += ' ' + a.first.toUtf8() + "=\"" + EscapeXml(a.second, true) + '"';
    out += selfClosing ? "/>" : ">";
    return out;
}

QByteArray StartTag(const QXmlStreamReader& r, const QList<QPair<QString, QString>>& set, bool selfClosing) {
    return StartTag(r.qualifiedName().toString(), r.namespaceDeclarations(), r.attributes(), set, selfClosing);
}

// "x:" for an element written with the prefix x, "" for one in the default namespace.
QByteArray PrefixOf(const QXmlStreamReader& r) {
    return r.prefix().isEmpty() ? QByteArray() : r.prefix().toUtf8() + ':';
}

// Walks an XML part token by token and builds its edited copy: the bytes between the places that
// change are copied as they stand, so that everything the edit does not touch (namespaces, unknown
// elements and attributes, spacing, quoting) stays exactly as the part had it. Refuses DTDs, deep
// nesting and text that is not UTF-8.
class Splice {
public:
    enum Step { Start, End, Text, Done, Failed };

    Splice(const QByteArray& in, int maxDepth) : m_in(in), m_reader(in), m_maxDepth(maxDepth) {}

    Step Next() {
        if (m_failed) return Failed;
        if (!m_started) {
            m_started = true;
            if (!IsUtf8Text(m_in)) return Fail(QStringLiteral("is not UTF-8 text"));
            if (m_in.startsWith("\xEF\xBB\xBF")) m_byte = 3;  // the reader does not count the mark
        }
        for (;;) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartDocument: {
                const QStringRef encoding = m_reader.documentEncoding();
                if (!encoding.isEmpty() && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
                    return Fail(QStringLiteral("is not UTF-8 text"));
                break;
            }
            case QXmlStreamReader::DTD:
                return Fail(QStringLiteral("holds a DTD"));
            case QXmlStreamReader::EntityReference:
                return Fail(QStringLiteral("holds an unknown entity"));
            case QXmlStreamReader::StartElement:
                if (++m_depth > m_maxDepth) return Fail(QStringLiteral("is nested too deeply"));
                if (!Locate(true)) return Fail(QStringLiteral("cannot be followed byte by byte"));
                m_open.push_back(m_in.at(m_tagEnd - 2) == '/');
                return Start;
            case QXmlStreamReader::EndElement: {
                --m_depth;
                const bool selfClosing = !m_open.empty() && m_open.back();
                if (!m_open.empty()) m_open.pop_back();
                if (selfClosing) {
                    // "<a/>" ends where it starts: the end has no bytes of its own.
                    if (ByteAt(m_reader.characterOffset()) != m_tagEnd)
                        return Fail(QStringLiteral("cannot be followed byte by byte"));
                    m_tagStart = m_tagEnd;
                } else if (!Locate(false)) {
                    return Fail(QStringLiteral("cannot be followed byte by byte"));
                }
                return End;
            }
            case QXmlStreamReader::Characters:
                return Text;
            case QXmlStreamReader::Invalid:
                return Fail(QStringLiteral("is damaged (%1)").arg(m_reader.errorString()));
            case QXmlStreamReader::EndDocument:
                return Done;
            default:
                break;
            }
        }
    }

    const QXmlStreamReader& Reader() const { return m_reader; }
    QString Error() const { return m_error; }
    // Nesting of the element just started (the root is 1), or of the parent of the one just ended.
    int Depth() const { return m_depth; }
    // The bytes of the current start or end tag: [TagStart, TagEnd).
    int TagStart() const { return m_tagStart; }
    int TagEnd() const { return m_tagEnd; }
    // The element just started is written "<a .../>".
    bool SelfClosing() const { return !m_open.empty() && m_open.back(); }

    void CopyTo(int pos) {
        if (pos <= m_copied) return;
        m_out.append(m_in.constData() + m_copied, pos - m_copied);
        m_copied = pos;
    }
    void Emit(const QByteArray& bytes) {
        m_out += bytes;
        m_changed = true;
    }
    // Writes bytes in place of [from, to).
    void Replace(int from, int to, const QByteArray& bytes) {
        CopyTo(from);
        Emit(bytes);
        m_copied = to;
    }
    void Insert(int at, const QByteArray& bytes) {
        CopyTo(at);
        if (!bytes.isEmpty()) Emit(bytes);
    }
    void DropTo(int pos) {
        m_copied = pos;
        m_changed = true;
    }
    bool Changed() const { return m_changed; }
    QByteArray Finish() {
        CopyTo(m_in.size());
        return m_out;
    }

private:
    Step Fail(const QString& why) {
        m_failed = true;
        m_error = why;
        return Failed;
    }

    // The byte offset of a character offset of the reader (UTF-16 units, as it counts them).
    int ByteAt(qint64 chars) {
        while (m_char < chars && m_byte < m_in.size()) {
            const auto b = static_cast<unsigned char>(m_in.at(m_byte));
            const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            m_byte += n;
            m_char += n == 4 ? 2 : 1;
        }
        return m_char == chars ? m_byte : -1;
    }

    // Finds the tag the reader has just read: it ends at the reader's offset with '>', and starts
    // at the last '<' before (attribute values cannot hold one). Checked against the tag's name.
    bool Locate(bool start) {
        const int end = ByteAt(m_reader.characterOffset());
        if (end < 2 || end > m_in.size() || m_in.at(end - 1) != '>') return false;
        const int open = m_in.lastIndexOf('<', end - 1);
        if (open < 0 || open < m_tagEnd) return false;
        int at = open + 1;
        if (!start && m_in.at(at++) != '/') return false;
        const QByteArray name = m_reader.qualifiedName().toUtf8();
        if (m_in.mid(at, name.size()) != name) return false;
        const char after = m_in.at(at + name.size());
        if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') return false;
        m_tagStart = open;
        m_tagEnd = end;
        return true;
    }

    const QByteArray& m_in;
    QXmlStreamReader m_reader;
    const int m_maxDepth;
    bool m_started = false;
    bool m_failed = false;
    bool m_changed = false;
    QString m_error;
    int m_depth = 0;
    std::vector<bool> m_open;  // per open element: written self-closing
    int m_byte = 0;            // bytes of input read so far
    qint64 m_char = 0;         // the same in the reader's characters
    int m_tagStart = 0, m_tagEnd = 0;
    int m_copied = 0;  // input bytes already passed to the output
    QByteArray m_out;
};

struct Relationship {
    QString id;
    QString type;
    QString target;  // the part's name in the archive; empty for an external target
};

QString PartFolder(const QString& part) { return part.left(part.lastIndexOf(QLatin1Char('/')) + 1); }

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"
QString RelsOf(const QString& part) {
    return PartFolder(part) + QStringLiteral("_rels/") + part.mid(part.lastIndexOf(QLatin1Char('/')) + 1) +
           QStringLiteral(".rels");
}

QString ResolveTarget(const QString& source, const QString& target) {
    QString t = QUrl::fromPercentEncoding(target.toUtf8());
    const int hash = t.indexOf(QLatin1Char('#'));
    if (hash >= 0) t.truncate(hash);
    const QString path = QDir::cleanPath(t.startsWith(QLatin1Char('/')) ? t.mid(1) : PartFolder(source) + t);
    if (path.isEmpty() || path == QLatin1String(".") || path == QLatin1String("..") ||
        path.startsWith(QLatin1String("../")) || path.startsWith(QLatin1Char('/')))
        return QString();
    return path;
}

bool ReadRelationships(const QByteArray& data, const QString& source, int depth, std::vector<Relationship>* out,
                       QString* error) {
    Splice walk(data, depth);
    for (Splice::Step s; (s = walk.Next()) != Splice::Done;) {
        if (s == Splice::Failed) return *error = RelsOf(source) + ' ' + walk.Error(), false;
        const QXmlStreamReader& r = walk.Reader();
        if (s != Splice::Start || r.name() != QLatin1String("Relationship")) continue;
        const QXmlStreamAttributes a = r.attributes();
        Relationship rel{a.value(QStringLiteral("Id")).toString(), a.value(QStringLiteral("Type")).toString(), QString()};
        if (a.value(QStringLiteral("TargetMode")) != QLatin1String("External"))
            rel.target = ResolveTarget(source, a.value(QStringLiteral("Target")).toString());
        out->push_back(rel);
    }
    return true;
}

// Drops the elements one below the root whose attributes match; *dropped counts them.
bool DropElements(const QByteArray& data, int depth, const std::function<bool(const QXmlStreamReader&)>& match,
                  QByteArray* out, int* dropped, QString* error) {
    Splice splice(data, depth);
    int from = -1;
    *dropped = 0;
    for (Splice::Step s; (s = splice.Next()) != Splice::Done;) {
        if (s == Splice::Failed) return *error = splice.Error(), false;
        if (s == Splice::Start && splice.Depth() == 2 && from < 0 && match(splice.Reader())) {
            from = splice.TagStart();
        } else if (s == Splice::End && splice.Depth() == 1 && from >= 0) {
            splice.CopyTo(from);
            splice.DropTo(splice.TagEnd());
            from = -1;
            ++*dropped;
        }
    }
    *out = splice.Finish();
    return true;
}

struct SheetEntry {
    QString name;
    QString sheetId;
    QString relationship;
};

struct WorkbookInfo {
    std::vector<SheetEntry> sheets;
    bool fullCalcOnLoad = false;
};

bool ReadWorkbook(const QByteArray& data, int depth, WorkbookInfo* info, QString* error) {
    Splice walk(data, depth);
    for (Splice::Step s; (s = walk.Next()) != Splice::Done;) {
        if (s == Splice::Failed) return *error = walk.Error(), false;
        const QXmlStreamReader& r = walk.Reader();
        if (s != Splice::Start || !IsMain(r.namespaceUri())) continue;
        if (walk.Depth() == 1 && r.name() != QLatin1String("workbook")) return *error = QStringLiteral("is not a workbook"), false;
        if (walk.Depth() == 3 && r.name() == QLatin1String("sheet")) {
            SheetEntry e{r.attributes().value(QStringLiteral("name")).toString(),
                         r.attributes().value(QStringLiteral("sheetId")).toString(), QString()};
            // The relationship id is "r:id", whatever the prefix of the relationships namespace.
            for (const QXmlStreamAttribute& a : r.attributes())
                if (a.name() == QLatin1String("id") && a.namespaceUri().endsWith(QLatin1String("/relationships")))
                    e.relationship = a.value().toString();
            info->sheets.push_back(e);
        } else if (walk.Depth() == 2 && r.name() == QLatin1String("calcPr")) {
            const QStringRef full = r.attributes().value(QStringLiteral("fullCalcOnLoad"));
            info->fullCalcOnLoad = full == QLatin1String("1") || full == QLatin1String("true");
        }
    }
    return true;
}

// The workbook part asking for a full recalculation when it is next opened: calcPr gets
// fullCalcOnLoad, or is added where the schema has it (before these elements, or at the end).
bool AskFullCalculation(const QByteArray& data, int depth, QByteArray* out, QString* error) {
    static const QStringList after = {"oleSize",      "customWorkbookViews", "pivotCaches",       "smartTagPr",
                                      "smartTagTypes", "webPublishing",      "fileRecoveryPr",    "webPublishObjects",
                                      "extLst"};
    Splice splice(data, depth);
    bool done = false;
    QByteArray prefix;
    for (Splice::Step s; (s = splice.Next()) != Splice::Done;) {
        if (s == Splice::Failed) return *error = splice.Error(), false;
        const QXmlStreamReader& r = splice.Reader();
        if (done) continue;
        if (s == Splice::Start && splice.Depth() == 1) prefix = PrefixOf(r);
        const QByteArray added = '<' + prefix + "calcPr fullCalcOnLoad=\"1\"/>";
        if (s == Splice::Start && splice.Depth() == 2 && IsMain(r.namespaceUri())) {
            if (r.name() == QLatin1String("calcPr")) {
                splice.Replace(splice.TagStart(), splice.TagEnd(),
                               StartTag(r, {{QStringLiteral("fullCalcOnLoad"), QStringLiteral("1")}}, splice.SelfClosing()));
                done = true;
            } else if (after.contains(r.name().toString())) {
                splice.Insert(splice.TagStart(), added);
                done = true;
            }
        } else if (s == Splice::End && splice.Depth() == 0) {
            splice.Insert(splice.TagStart(), added);
            done = true;
        }
    }
    *out = splice.Finish();
    return true;
}

// Removes from the calculation chain the formula cells of one sheet that are no longer formulas.
// An entry names its sheet only when it differs from the entry before; the next entry kept after
// a dropped one gets it spelled out. *left counts the entries kept.
bool EditCalcChain(const QByteArray& data, int depth, const QString& sheetId, const std::set<Cell>& removed,
                   QByteArray* out, int* left, QString* error) {
    Splice splice(data, depth);
    QString current;
    bool spellOut = false, dropping = false;
    *left = 0;
    for (Splice::Step s; (s = splice.Next()) != Splice::Done;) {
        if (s == Splice::Failed) return *error = splice.Error(), false;
        const QXmlStreamReader& r = splice.Reader();
        if (s == Splice::Start && splice.Depth() == 2 && IsMain(r.namespaceUri()) && r.name() == QLatin1String("c")) {
            const QStringRef i = r.attributes().value(QStringLiteral("i"));
            if (!i.isEmpty()) current = i.toString();
            int row = 0, column = 0;
            const bool named = XlsxReader::ParseReference(r.attributes().value(QStringLiteral("r")), &row, &column);
            if (named && current == sheetId && removed.count(Cell(row, column))) {
                splice.CopyTo(splice.TagStart());
                dropping = true;
                spellOut = spellOut || !i.isEmpty();
                continue;
            }
            ++*left;
            if (spellOut && i.isEmpty())
                splice.Replace(splice.TagStart(), splice.TagEnd(),
                               StartTag(r, {{QStringLiteral("i"), current}}, splice.SelfClosing()));
            spellOut = false;
        } else if (s == Splice::End && splice.Depth() == 1 && dropping) {
            splice.DropTo(splice.TagEnd());
            dropping = false;
        }
    }
    *out = splice.Finish();
    return true;
}

struct SharedFormula {
    QString text;
    int row = 0, column = 0;
    QString ref;
};

// Writes the new cells into a worksheet part. A first pass reads what the second needs to know
// ahead: column styles, and the shared formulas whose defining cell is replaced, with the first
// kept cell that uses each (it becomes the new defining cell).
class SheetEditor {
public:
    SheetEditor(const QByteArray& in, const XlsxCellMap& cells, int depth) : m_in(in), m_depth(depth), m_cells(cells) {
        for (const auto& c : cells) {
            m_rows[c.first.first][c.first.second] = &c.second;
            m_top = std::min(m_top, c.first.first);
            m_bottom = std::max(m_bottom, c.first.first);
            m_left = std::min(m_left, c.first.second);
            m_right = std::max(m_right, c.first.second);
        }
    }

    bool Run(QByteArray* out, bool* changed, QString* error) {
        if (!Pass(false, error) || !Pass(true, error)) return false;
        *out = m_out;
        *changed = m_changed;
        return true;
    }
    // Cells whose formula the new cells replaced.
    const std::set<Cell>& ReplacedFormulas() const { return m_replacedFormulas; }
    // Run failed because an array formula or a data table covers some of the new cells, not all.
    bool CutsArray() const { return m_cutsArray; }

private:
    using RowCells = std::map<int, const XlsxCellValue*>;

    static bool Fail(QString* error, const QString& why) {
        *error = QStringLiteral("the first sheet ") + why;
        return false;
    }

    QString ColumnStyle(int column) const {
        for (const auto& c : m_columnStyles)
            if (std::get<0>(c) <= column && column <= std::get<1>(c)) return std::get<2>(c);
        return QString();
    }

    QByteArray NewCell(const QByteArray& p, int row, int column, const XlsxCellValue& v, const QString& style) const {
        const QByteArray open = '<' + p + "c r=\"" + XlsxPackage::CellName(row, column).toLatin1() + '"' +
                                (style.isEmpty() ? QByteArray() : " s=\"" + EscapeXml(style, true) + '"');
        if (v.isNumber)
            return open + "><" + p + "v>" + QByteArray::number(v.number, 'g', 17) + "</" + p + "v></" + p + "c>";
        if (v.text.isEmpty()) return style.isEmpty() ? QByteArray() : open + "/>";
        const QString& t = v.text;
        const bool keepSpace = t.front().isSpace() || t.back().isSpace() || t.contains(QLatin1Char('\n')) ||
                               t.contains(QLatin1Char('\t')) || t.contains(QLatin1String("  "));
        return open + " t=\"inlineStr\"><" + p + "is><" + p + 't' + (keepSpace ? " xml:space=\"preserve\"" : "") + '>' +
               CellText(t) + "</" + p + "t></" + p + "is></" + p + "c>";
    }

    // The new cells of a row below column `below`, from *next on.
    QByteArray CellsBefore(const QByteArray& p, int row, const RowCells& cells, RowCells::const_iterator* next,
                           int below, const QString& rowStyle) const {
        QByteArray out;
        for (; *next != cells.end() && (*next)->first < below; ++*next)
            out += NewCell(p, row, (*next)->first, *(*next)->second,
                           rowStyle.isEmpty() ? ColumnStyle((*next)->first) : rowStyle);
        return out;
    }

    // The new rows numbered below `below`, from *next on.
    QByteArray RowsBefore(const QByteArray& p, std::map<int, RowCells>::const_iterator* next, int below) const {
        QByteArray out;
        for (; *next != m_rows.end() && (*next)->first < below; ++*next) {
            auto it = (*next)->second.cbegin();
            const QByteArray cells = CellsBefore(p, (*next)->first, (*next)->second, &it, INT_MAX, QString());
            if (!cells.isEmpty())
                out += '<' + p + "row r=\"" + QByteArray::number((*next)->first) + "\">" + cells + "</" + p + "row>";
        }
        return out;
    }

    // Whether some cell of the range gets a new value.
    bool Touched(const QString& ref) const {
        int r1, c1, r2, c2;
        if (!ParseRange(ref, &r1, &c1, &r2, &c2)) return false;
        if (r2 < m_top || r1 > m_bottom || c2 < m_left || c1 > m_right) return false;
        for (auto row = m_rows.lower_bound(r1); row != m_rows.end() && row->first <= r2; ++row) {
            const auto cell = row->second.lower_bound(c1);
            if (cell != row->second.end() && cell->first <= c2) return true;
        }
        return false;
    }

    // Whether every cell of the range gets a new value.
    bool Covered(const QString& ref) const {
        int r1, c1, r2, c2;
        if (!ParseRange(ref, &r1, &c1, &r2, &c2)) return false;
        if (qint64(r2 - r1 + 1) * (c2 - c1 + 1) > qint64(m_cells.size())) return false;
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c)
                if (!m_cells.count(Cell(r, c))) return false;
        return true;
    }

    bool Pass(bool write, QString* error) {
        Splice sp(m_in, m_depth);
        const QXmlStreamReader& r = sp.Reader();
        auto pendingRow = m_rows.cbegin();
        QByteArray rowPrefix, cellPrefix;
        bool inSheetData = false, sawSheetData = false, sheetDataSelfClosing = false;
        int lastRow = 0;
        // The row being read: its number, and its new cells when it gets some.
        int rowNumber = 0, lastColumn = 0;
        const RowCells* rowCells = nullptr;
        RowCells::const_iterator nextCell;
        QString rowStyle;
        bool rowSelfClosing = false;
        // The cell being read, and its formula.
        bool inCell = false, replacing = false, inFormula = false;
        int cellColumn = 0, formulaStart = 0;
        QString formulaType, formulaShared, formulaRef, formulaText, formulaName;
        QXmlStreamAttributes formulaAttributes;
        QXmlStreamNamespaceDeclarations formulaNamespaces;

        for (;;) {
            const Splice::Step step = sp.Next();
            if (step == Splice::Failed) return Fail(error, sp.Error());
            if (step == Splice::Done) break;
            if (step == Splice::Text) {
                if (inFormula) formulaText += r.text();
                continue;
            }
            const int depth = step == Splice::Start ? sp.Depth() : sp.Depth() + 1;  // the element's own
            const bool main = IsMain(r.namespaceUri());
            const QStringRef name = r.name();
            if (step == Splice::Start) {
                if (depth == 1) {
                    if (!main || name != QLatin1String("worksheet")) return Fail(error, QStringLiteral("is not a worksheet"));
                } else if (depth == 2 && main && name == QLatin1String("dimension")) {
                    int r1, c1, r2, c2;
                    if (write && !m_rows.empty() &&
                        ParseRange(r.attributes().value(QStringLiteral("ref")).toString(), &r1, &c1, &r2, &c2)) {
                        const QString wider = RangeName(std::min(r1, m_top), std::min(c1, m_left), std::max(r2, m_bottom),
                                                        std::max(c2, m_right));
                        if (wider != RangeName(r1, c1, r2, c2))
                            sp.Replace(sp.TagStart(), sp.TagEnd(),
                                       StartTag(r, {{QStringLiteral("ref"), wider}}, sp.SelfClosing()));
                    }
                } else if (depth == 3 && main && name == QLatin1String("col") && !write) {
                    const QXmlStreamAttributes a = r.attributes();
                    const QString style = a.value(QStringLiteral("style")).toString();
                    if (!style.isEmpty() && style != QLatin1String("0"))
                        m_columnStyles.emplace_back(a.value(QStringLiteral("min")).toInt(),
                                                    a.value(QStringLiteral("max")).toInt(), style);
                } else if (depth == 2 && main && name == QLatin1String("sheetData")) {
                    if (sawSheetData) return Fail(error, QStringLiteral("holds two cell tables"));
                    sawSheetData = inSheetData = true;
                    sheetDataSelfClosing = sp.SelfClosing();
                    rowPrefix = PrefixOf(r);
                    if (sheetDataSelfClosing) {
                        const QByteArray rows = RowsBefore(rowPrefix, &pendingRow, INT_MAX);
                        if (write && !rows.isEmpty())
                            sp.Replace(sp.TagStart(), sp.TagEnd(),
                                       StartTag(r, {}, false) + rows + "</" + r.qualifiedName().toUtf8() + '>');
                    }
                } else if (depth == 3 && inSheetData && main && name == QLatin1String("row")) {
                    int number = lastRow + 1;
                    const QStringRef n = r.attributes().value(QStringLiteral("r"));
                    if (!n.isEmpty()) {
                        bool ok = false;
                        number = n.trimmed().toInt(&ok);
                        if (!ok) return Fail(error, QStringLiteral("has a bad row number"));
                    }
                    if (number <= lastRow || number > XlsxPackage::kMaxRows)
                        return Fail(error, QStringLiteral("has its rows out of order"));
                    lastRow = rowNumber = number;
                    lastColumn = 0;
                    cellPrefix = PrefixOf(r);
                    const QByteArray before = RowsBefore(rowPrefix, &pendingRow, number);
                    if (write) sp.Insert(sp.TagStart(), before);
                    rowCells = nullptr;
                    if (pendingRow != m_rows.cend() && pendingRow->first == number) {
                        rowCells = &pendingRow->second;
                        nextCell = rowCells->cbegin();
                        ++pendingRow;
                        const QStringRef custom = r.attributes().value(QStringLiteral("customFormat"));
                        rowStyle = custom == QLatin1String("1") || custom == QLatin1String("true")
                                       ? r.attributes().value(QStringLiteral("s")).toString()
                                       : QString();
                        rowSelfClosing = sp.SelfClosing();
                        if (write) WriteRowStart(&sp, number, *rowCells, rowSelfClosing, rowStyle, &nextCell);
                    }
                } else if (depth == 4 && rowNumber > 0 && main && name == QLatin1String("c")) {
                    inCell = true;
                    replacing = false;
                    const QStringRef ref = r.attributes().value(QStringLiteral("r"));
                    int column = lastColumn + 1, row = 0;
                    if (!ref.isEmpty() && !XlsxReader::ParseReference(ref, &row, &column))
                        return Fail(error, QStringLiteral("has a bad cell reference"));
                    if (column > XlsxPackage::kMaxColumns) return Fail(error, QStringLiteral("has a bad cell reference"));
                    if (rowCells && column <= lastColumn) return Fail(error, QStringLiteral("has its cells out of order"));
                    lastColumn = cellColumn = column;
                    if (rowCells) {
                        const QByteArray before = CellsBefore(cellPrefix, rowNumber, *rowCells, &nextCell, column, rowStyle);
                        if (write) sp.Insert(sp.TagStart(), before);
                        if (nextCell != rowCells->cend() && nextCell->first == column) {
                            // The new value takes the cell's place; its style stays, all else goes.
                            replacing = true;
                            if (write)
                                sp.Insert(sp.TagStart(), NewCell(cellPrefix, rowNumber, column, *nextCell->second,
                                                                 r.attributes().value(QStringLiteral("s")).toString()));
                            ++nextCell;
                        } else if (ref.isEmpty() && write) {
                            // Placed by its neighbour: with new cells beside, it names its own place.
                            sp.Replace(sp.TagStart(), sp.TagEnd(),
                                       StartTag(r, {{QStringLiteral("r"), XlsxPackage::CellName(rowNumber, column)}},
                                                sp.SelfClosing()));
                        }
                    }
                } else if (depth == 5 && inCell && main && name == QLatin1String("f")) {
                    inFormula = true;
                    formulaText.clear();
                    formulaAttributes = r.attributes();
                    formulaNamespaces = r.namespaceDeclarations();
                    formulaName = r.qualifiedName().toString();
                    formulaType = formulaAttributes.value(QStringLiteral("t")).toString();
                    formulaShared = formulaAttributes.value(QStringLiteral("si")).toString();
                    formulaRef = formulaAttributes.value(QStringLiteral("ref")).toString();
                    formulaStart = sp.TagStart();
                }
                continue;
            }
            // End of an element.
            if (depth == 5 && inFormula && main && name == QLatin1String("f")) {
                inFormula = false;
                const Cell here(rowNumber, cellColumn);
                const bool shared = formulaType == QLatin1String("shared") && !formulaShared.isEmpty();
                // An array formula or a data table fills its whole range from its first cell: the
                // table may take the range whole, but not part of it, wherever the range starts.
                const bool array = formulaType == QLatin1String("array");
                if (!write && (array || formulaType == QLatin1String("dataTable")) && !formulaRef.isEmpty() &&
                    (replacing || Touched(formulaRef)) && !Covered(formulaRef)) {
                    m_cutsArray = true;
                    const QString what = array ? QStringLiteral("an array formula") : QStringLiteral("a data table");
                    return Fail(error, QStringLiteral("holds %1 (%2) over some of the table's cells: the table "
                                                      "cannot be written into part of it")
                                           .arg(what, formulaRef));
                }
                if (replacing) {
                    if (!write) {
                        m_replacedFormulas.insert(here);
                        if (shared && !formulaText.trimmed().isEmpty() && !formulaRef.isEmpty())
                            m_masters[formulaShared] = SharedFormula{formulaText, rowNumber, cellColumn, formulaRef};
                    }
                } else if (shared && formulaText.trimmed().isEmpty()) {
                    if (!write) {
                        m_firstUser.emplace(formulaShared, here);
                    } else {
                        const auto master = m_masters.find(formulaShared);
                        const auto first = m_firstUser.find(formulaShared);
                        if (master != m_masters.end() && first != m_firstUser.end() && first->second == here) {
                            // The first cell left using the shared formula now defines it.
                            const SharedFormula& m = master->second;
                            const QString text = XlsxPackage::ShiftFormula(m.text, rowNumber - m.row, cellColumn - m.column);
                            sp.Replace(formulaStart, sp.TagEnd(),
                                       StartTag(formulaName, formulaNamespaces, formulaAttributes,
                                                {{QStringLiteral("ref"), m.ref}}, false) +
                                           EscapeXml(text, false) + "</" + formulaName.toUtf8() + '>');
                        }
                    }
                }
            } else if (depth == 4 && inCell && main && name == QLatin1String("c")) {
                inCell = false;
                if (replacing && write) sp.DropTo(sp.TagEnd());
                replacing = false;
            } else if (depth == 3 && inSheetData && main && name == QLatin1String("row")) {
                if (rowCells && !rowSelfClosing) {
                    const QByteArray rest = CellsBefore(cellPrefix, rowNumber, *rowCells, &nextCell, INT_MAX, rowStyle);
                    if (write) sp.Insert(sp.TagStart(), rest);
                }
                rowCells = nullptr;
                rowNumber = 0;
            } else if (depth == 2 && inSheetData && main && name == QLatin1String("sheetData")) {
                inSheetData = false;
                if (!sheetDataSelfClosing) {
                    const QByteArray rest = RowsBefore(rowPrefix, &pendingRow, INT_MAX);
                    if (write) sp.Insert(sp.TagStart(), rest);
                }
            }
        }
        if (!sawSheetData) return Fail(error, QStringLiteral("has no cell table"));
        if (write) {
            m_changed = sp.Changed();
            m_out = sp.Finish();
        }
        return true;
    }

    // A row that gets new cells: its spans widen to them; written "<row/>", it opens, gets them
    // all and closes.
    void WriteRowStart(Splice* sp, int row, const RowCells& cells, bool selfClosing, const QString& rowStyle,
                       RowCells::const_iterator* next) const {
        const QXmlStreamReader& r = sp->Reader();
        QList<QPair<QString, QString>> set;
        const QString spans = r.attributes().value(QStringLiteral("spans")).toString();
        if (!spans.isEmpty()) {
            int lo = INT_MAX, hi = 0;
            bool ok = true;
            for (const QString& part : spans.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                for (const QString& n : part.split(QLatin1Char(':'))) {
                    bool good = false;
                    const int v = n.toInt(&good);
                    ok = ok && good;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            lo = std::min(lo, cells.cbegin()->first);
            hi = std::max(hi, cells.crbegin()->first);
            const QString wider = QStringLiteral("%1:%2").arg(lo).arg(hi);
            if (ok && wider != spans) set.append({QStringLiteral("spans"), wider});
        }
        if (set.isEmpty() && !selfClosing) return;
        QByteArray tag = StartTag(r, set, false);
        if (selfClosing) {
            const QByteArray p = PrefixOf(r);
            tag += CellsBefore(p, row, cells, next, INT_MAX, rowStyle) +
                   "</" + r.qualifiedName().toUtf8() + '>';
        }
        sp->Replace(sp->TagStart(), sp->TagEnd(), tag);
    }

    const QByteArray& m_in;
    const int m_depth;
    const XlsxCellMap& m_cells;
    std::map<int, RowCells> m_rows;  // the new cells by row and column
    int m_top = INT_MAX, m_left = INT_MAX, m_bottom = 0, m_right = 0;
    // Found by the first pass.
    std::vector<std::tuple<int, int, QString>> m_columnStyles;  // first, last column, style
    std::map<QString, SharedFormula> m_masters;                 // replaced definitions of shared formulas, by id
    std::map<QString, Cell> m_firstUser;                        // first kept cell using each shared formula
    std::set<Cell> m_replacedFormulas;
    bool m_cutsArray = false;
    QByteArray m_out;
    bool m_changed = false;
};

// The workbook's archive, read with the limits counted over every part unpacked.
class Package {
public:
    explicit Package(const XlsxEditLimits& limits) : m_limits(limits) {}
    ~Package() {
        if (m_zip) zip_discard(m_zip);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    int Open(const QString& path, QString* error) {
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = QStringLiteral("cannot read %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return LUMO_ERR_IO;
        }
        ::close(fd);
        if (QFileInfo(path).size() > m_limits.fileBytes) {
            *error = QStringLiteral("the file is larger than %1 bytes").arg(m_limits.fileBytes);
            return LUMO_ERR_FORMAT;
        }
        int code = 0;
        m_zip = zip_open(name.constData(), ZIP_RDONLY, &code);
        if (!m_zip) {
            *error = QStringLiteral("not a workbook (%1)").arg(ZipMessage(code));
            return code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_MEMORY ? LUMO_ERR_IO : LUMO_ERR_FORMAT;
        }
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        if (count > m_limits.entries) {
            *error = QStringLiteral("the archive holds more than %1 parts").arg(m_limits.entries);
            return LUMO_ERR_FORMAT;
        }
        // Each part once: a second of the same name could not be copied.
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* n = zip_get_name(m_zip, zip_uint64_t(i), 0);
            if (!n || zip_name_locate(m_zip, n, 0) != i) {
                *error = QStringLiteral("not a workbook (a part is there twice or has no name)");
                return LUMO_ERR_FORMAT;
            }
        }
        return LUMO_OK;
    }

    zip_t* Zip() const { return m_zip; }

    // The index of a part (names are matched without regard to case, as the package format has
    // them), or -1.
    zip_int64_t Locate(const QString& part) const {
        return part.isEmpty() ? -1 : zip_name_locate(m_zip, part.toUtf8().constData(), ZIP_FL_NOCASE);
    }

    // 1 with the part's bytes, 0 when there is no such part, -1 with *error set.
    int Read(const QString& part, QByteArray* out, zip_int64_t* index, QString* error) {
        const zip_int64_t i = Locate(part);
        if (i < 0) return 0;
        if (index) *index = i;
        zip_stat_t st;
        zip_stat_init(&st);
        // The stated size is checked first, the bytes really unpacked below: a forged header
        // must not get past the limit either.
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size > zip_uint64_t(m_limits.partBytes)) {
            *error = QStringLiteral("the part %1 unpacks to more than %2 bytes").arg(part).arg(m_limits.partBytes);
            return -1;
        }
        zip_file_t* f = zip_fopen_index(m_zip, zip_uint64_t(i), 0);
        if (!f) {
            *error = QStringLiteral("the part %1 cannot be unpacked (%2)").arg(part, QString::fromUtf8(zip_strerror(m_zip)));
            return -1;
        }
        QByteArray data;
        for (;;) {
            // One byte past the limit is read, to notice a part that goes beyond it.
            const int at = data.size();
            const int chunk = int(std::min<qint64>(65536, m_limits.partBytes + 1 - at));
            data.resize(at + chunk);
            const zip_int64_t got = zip_fread(f, data.data() + at, zip_uint64_t(chunk));
            if (got < 0) {
                *error = QStringLiteral("the part %1 is damaged (%2)").arg(part, QString::fromUtf8(zip_file_strerror(f)));
                zip_fclose(f);
                return -1;
            }
            data.resize(at + int(got));
            if (got == 0) break;
            if (data.size() > m_limits.partBytes || m_total + data.size() > m_limits.totalBytes) {
                *error = QStringLiteral("the part %1 unpacks to more than the export reads (%2 bytes a part, %3 in all)")
                             .arg(part).arg(m_limits.partBytes).arg(m_limits.totalBytes);
                zip_fclose(f);
                return -1;
            }
        }
        zip_fclose(f);
        m_total += data.size();
        *out = data;
        return 1;
    }

private:
    const XlsxEditLimits& m_limits;
    zip_t* m_zip = nullptr;  // owned
    qint64 m_total = 0;      // bytes unpacked so far
};

// Writes the package at temp: the entries of src in their order, those in `replaced` with their
// new bytes, those in `dropped` left out, every other one with its compressed bytes as they were.
// False with *error (and errno where the system said why).
bool WritePackage(zip_t* src, const QString& temp, const std::map<zip_uint64_t, QByteArray>& replaced,
                  const std::set<zip_uint64_t>& dropped, QString* error) {
    const QByteArray name = QFile::encodeName(temp);
    // Made first, and owner-only: the library writes its own file beside it and gives it this
    // one's permission bits, so no reader sees the workbook's contents before the final bits
    // are set.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        *error = QStringLiteral("cannot create the new file");
        errno = err;
        return false;
    }
    ::close(fd);
    int code = 0;
    zip_t* out = zip_open(name.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!out) {
        *error = ZipMessage(code);
        errno = EIO;
        return false;
    }
    auto fail = [&](const QString& why) {
        zip_error_t* e = zip_get_error(out);
        const int sys = zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
        *error = why + QStringLiteral(" (") + QString::fromUtf8(zip_error_strerror(e)) + ')';
        zip_discard(out);
        errno = sys;
        return false;
    };
    const zip_int64_t count = zip_get_num_entries(src, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        if (dropped.count(index)) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(src, index, 0, &st) != 0 || !st.name) return fail(QStringLiteral("cannot read a part"));
        const auto change = replaced.find(index);
        zip_source_t* data = change != replaced.end()
                                 ? zip_source_buffer(out, change->second.constData(), zip_uint64_t(change->second.size()), 0)
                                 : zip_source_zip(out, src, index, 0, 0, -1);  // as it is: no unpacking
        if (!data) return fail(QStringLiteral("cannot copy the part %1").arg(QString::fromUtf8(st.name)));
        const zip_int64_t added = zip_file_add(out, st.name, data, ZIP_FL_ENC_UTF_8);
        if (added < 0) {
            zip_source_free(data);
            return fail(QStringLiteral("cannot copy the part %1").arg(QString::fromUtf8(st.name)));
        }
        const auto at = zip_uint64_t(added);
        // A stored part stays stored (the library would pack it); a packed one keeps its method.
        if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE)
            zip_set_file_compression(out, at, ZIP_CM_STORE, 0);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(src, index, 0, &system, &attributes) == 0)
            zip_file_set_external_attributes(out, at, 0, system, attributes);
        if (st.valid & ZIP_STAT_MTIME) zip_file_set_mtime(out, at, st.mtime, 0);
        zip_uint32_t length = 0;
        const char* comment = zip_file_get_comment(src, index, &length, ZIP_FL_ENC_RAW);
        if (comment && length > 0) zip_file_set_comment(out, at, comment, zip_uint16_t(length), 0);
    }
    int length = 0;
    const char* comment = zip_get_archive_comment(src, &length, ZIP_FL_ENC_RAW);
    if (comment && length > 0) zip_set_archive_comment(out, comment, zip_uint16_t(length));
    if (zip_close(out) != 0) return fail(QStringLiteral("cannot write the new file"));
    return true;
}

bool IsColumnPart(const QStringRef& s, int* column, bool* absolute) {
    int i = 0, c = 0;
    *absolute = !s.isEmpty() && s.at(0) == QLatin1Char('$');
    if (*absolute) ++i;
    const int first = i;
    for (; i < s.size() && i - first < 4; ++i) {
        const ushort u = s.at(i).toUpper().unicode();
        if (u < 'A' || u > 'Z') break;
        c = c * 26 + (u - 'A' + 1);
    }
    if (i == first || i - first > 3 || i != s.size() || c > XlsxPackage::kMaxColumns) return false;
    *column = c;
    return true;
}

bool IsRowPart(const QStringRef& s, int* row, bool* absolute) {
    int i = 0;
    qint64 r = 0;
    *absolute = !s.isEmpty() && s.at(0) == QLatin1Char('$');
    if (*absolute) ++i;
    const int first = i;
    for (; i < s.size() && i - first < 8; ++i) {
        const ushort u = s.at(i).unicode();
        if (u < '0' || u > '9') break;
        r = r * 10 + (u - '0');
    }
    if (i == first || i != s.size() || r < 1 || r > XlsxPackage::kMaxRows) return false;
    *row = int(r);
    return true;
}

QString ColumnName(int column) {
    QString name;
    for (int n = column; n > 0; n = (n - 1) / 26) name.prepend(QChar('A' + (n - 1) % 26));
    return name;
}

// One part of a reference moved: false when it leaves the sheet.
bool Move(int* value, int by, bool absolute, int most) {
    if (absolute) return true;
    const qint64 moved = qint64(*value) + by;
    if (moved < 1 || moved > most) return false;
    *value = int(moved);
    return true;
}

// "A1", "$A1" ... moved; false (and untouched) when the text is no cell reference.
bool ShiftCell(const QStringRef& s, int rows, int columns, QString* out) {
    int i = 0;
    const bool columnFixed = i < s.size() && s.at(i) == QLatin1Char('$');
    if (columnFixed) ++i;
    const int letters = i;
    while (i < s.size() && s.at(i).unicode() < 128 && s.at(i).isLetter()) ++i;
    int column = 0, row = 0;
    bool extra = false;
    if (!IsColumnPart(s.mid(letters, i - letters), &column, &extra) || extra) return false;
    const bool rowFixed = i < s.size() && s.at(i) == QLatin1Char('$');
    if (rowFixed) ++i;
    if (!IsRowPart(s.mid(i), &row, &extra) || extra) return false;
    if (!Move(&column, columns, columnFixed, XlsxPackage::kMaxColumns) || !Move(&row, rows, rowFixed, XlsxPackage::kMaxRows)) {
        *out = QStringLiteral("#REF!");
        return true;
    }
    *out = (columnFixed ? QStringLiteral("$") : QString()) + ColumnName(column) + (rowFixed ? QStringLiteral("$") : QString()) +
           QString::number(row);
    return true;
}

bool IsNameCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('$') ||
           c == QLatin1Char('\\') || c == QLatin1Char('?');
}

// Past the quoted text that starts at i ("..." or '...', the quote doubled inside).
int SkipQuoted(const QString& f, int i) {
    const QChar quote = f.at(i);
    for (int j = i + 1; j < f.size(); ++j) {
        if (f.at(j) != quote) continue;
        if (j + 1 < f.size() && f.at(j + 1) == quote) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return f.size();
}

// The extended attributes of a file by name: its access list (system.posix_acl_access), the
// users' own (user.*) and whatever else the system lets this process see.
using Attributes = std::map<std::string, QByteArray>;

constexpr const char* kAccessList = "system.posix_acl_access";

// Reads the attributes of the open file: 0, or the errno of the call that failed. A file system
// without extended attributes gives none.
int ReadAttributes(int fd, Attributes* out) {
    out->clear();
    std::vector<char> names;
    for (;;) {
        const ssize_t n = ::flistxattr(fd, nullptr, 0);
        if (n < 0) return errno == ENOTSUP ? 0 : errno;
        if (n == 0) return 0;
        names.resize(size_t(n));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(size_t(got));
            break;
        }
        if (errno != ERANGE) return errno;  // ERANGE: one was added meanwhile, so ask again
    }
    for (size_t i = 0; i < names.size();) {
        const std::string name(names.data() + i, strnlen(names.data() + i, names.size() - i));
        i += name.size() + 1;
        if (name.empty()) continue;
        for (;;) {
            const ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
            if (n < 0 && errno == ENODATA) break;  // removed meanwhile
            if (n < 0) return errno;
            QByteArray value(int(n), Qt::Uninitialized);
            const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), size_t(n));
            if (got >= 0) {
                value.resize(int(got));
                (*out)[name] = value;
                break;
            }
            if (errno == ENODATA) break;
            if (errno != ERANGE) return errno;
        }
    }
    return 0;
}

// An access list of only the owner's, the group's and the others' entries says no more than the
// permission bits: the system may keep it as an attribute or drop it. Such a one is left out of
// comparisons (its 4-byte header and three 8-byte entries).
Attributes WithoutPlainAccessList(Attributes a) {
    const auto acl = a.find(kAccessList);
    if (acl != a.end() && acl->second.size() == 4 + 3 * 8) a.erase(acl);
    return a;
}

QString AttributeName(const std::string& name) {
    return name == kAccessList ? QStringLiteral("its access list")
                               : QStringLiteral("its attribute ") + QString::fromStdString(name);
}

// "root (uid 0)", or "uid 1234" for an id without a name.
QString UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}
// "daemon (gid 1)", or "gid 1234".
QString GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        return QStringLiteral("%1 (gid %2)").arg(QString::fromLocal8Bit(found->gr_name)).arg(gid);
    return QStringLiteral("gid %1").arg(gid);
}

// Gives the new file the old one's owner and group. The new file is this process's user's, in
// its group (or the folder's): the superuser gives it any owner and group, another user only its
// own and a group it belongs to. What came out is read back; where it is not the old file's,
// false with *error naming what could not be kept (errno set). The caller then keeps the old file:
// renamed over it, the new one would hand another user's workbook to the one who exported.
bool KeepOwner(int fd, const struct stat& st, QString* error) {
    auto unread = [&] {
        const int err = errno;
        *error = QStringLiteral("cannot read the new file's owner (%1)")
                     .arg(QString::fromLocal8Bit(std::strerror(err)));
        errno = err;
        return false;
    };
    struct stat now {};
    if (::fstat(fd, &now) != 0) return unread();
    int refused = 0;  // errno of the change that was not let through
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            refused = errno;
            // At least the group, where this user belongs to it: told below if the owner differs.
            if (now.st_gid != st.st_gid && ::fchown(fd, uid_t(-1), st.st_gid) != 0) refused = errno;
        }
        if (::fstat(fd, &now) != 0) return unread();
    }
    QStringList lost;
    if (now.st_uid != st.st_uid)
        lost << QStringLiteral("the owner %1 cannot be kept, the new file would belong to %2")
                    .arg(UserName(st.st_uid), UserName(now.st_uid));
    if (now.st_gid != st.st_gid)
        lost << QStringLiteral("the group %1 cannot be kept, the new file's group would be %2")
                    .arg(GroupName(st.st_gid), GroupName(now.st_gid));
    if (lost.isEmpty()) return true;
    const int err = refused ? refused : EPERM;
    *error = lost.join(QStringLiteral(" and ")) +
             QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(err)));
    errno = err;
    return false;
}

// Gives the new file at temp what the old one had besides its bytes: its owner and group (or
// *ownerLost, and false, where this process may not give them), its permission bits, then its
// extended attributes (the access list after the bits, since it sets the group bits itself), and
// takes away any the new file got that the old one did not have (a folder's default access list).
// The result is read back and compared. False with *error (errno set) when any is not as it was.
bool KeepAttributes(const std::string& temp, const struct stat& st, const Attributes& wanted, QString* error,
                    bool* ownerLost) {
    const int fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        *error = QStringLiteral("cannot open the new file (%1)").arg(QString::fromLocal8Bit(std::strerror(err)));
        errno = err;
        return false;
    }
    auto fail = [&](const QString& why, int err) {
        ::close(fd);
        *error = why + (err ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(err))) : QString());
        errno = err ? err : EPERM;
        return false;
    };
    if (!KeepOwner(fd, st, error)) {
        const int err = errno;
        ::close(fd);
        *ownerLost = true;
        errno = err;
        return false;
    }
    if (::fchmod(fd, st.st_mode & 0777) != 0) return fail(QStringLiteral("cannot set the permission bits"), errno);
    Attributes have;
    int err = ReadAttributes(fd, &have);
    if (err != 0) return fail(QStringLiteral("cannot read the new file's attributes"), err);
    for (const auto& a : wanted) {
        const auto h = have.find(a.first);
        if (h != have.end() && h->second == a.second) continue;  // given already (a security label)
        if (::fsetxattr(fd, a.first.c_str(), a.second.constData(), size_t(a.second.size()), 0) != 0)
            return fail(QStringLiteral("cannot keep %1").arg(AttributeName(a.first)), errno);
    }
    for (const auto& h : have)
        if (!wanted.count(h.first) && ::fremovexattr(fd, h.first.c_str()) != 0 && errno != ENODATA)
            return fail(QStringLiteral("cannot take away %1, which the new file got and the old one did not have")
                            .arg(AttributeName(h.first)),
                        errno);
    err = ReadAttributes(fd, &have);
    if (err != 0) return fail(QStringLiteral("cannot read the new file's attributes"), err);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return fail(QStringLiteral("cannot read the new file's permission bits"), errno);
    if (WithoutPlainAccessList(have) != WithoutPlainAccessList(wanted) || (now.st_mode & 0777) != (st.st_mode & 0777))
        return fail(QStringLiteral("the new file's access list, attributes or permission bits did not come out as "
                                   "the old file's"),
                    0);
    if (::close(fd) != 0) {
        err = errno;
        *error = QStringLiteral("cannot close the new file (%1)").arg(QString::fromLocal8Bit(std::strerror(err)));
        errno = err;
        return false;
    }
    return true;
}

}  // namespace

namespace XlsxPackage {

QString CellName(int row, int column) { return ColumnName(column) + QString::number(row); }

QString ShiftFormula(const QString& f, int rows, int columns) {
    QString out;
    out.reserve(f.size() + 8);
    const int n = f.size();
    for (int i = 0; i < n;) {
        const QChar c = f.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {  // a text, or a quoted sheet name
            const int j = SkipQuoted(f, i);
            out += f.midRef(i, j - i);
            i = j;
        } else if (c == QLatin1Char('[')) {  // another workbook, or a table's columns
            int j = i, depth = 0;
            for (; j < n; ++j) {
                if (f.at(j) == QLatin1Char('[')) ++depth;
                else if (f.at(j) == QLatin1Char(']') && --depth == 0) break;
            }
            j = std::min(j + 1, n);
            out += f.midRef(i, j - i);
            i = j;
        } else if (c == QLatin1Char('#')) {  // an error value: #REF!, #N/A, #DIV/0!
            int j = i + 1;
            while (j < n && (f.at(j).isLetterOrNumber() || f.at(j) == QLatin1Char('/') || f.at(j) == QLatin1Char('!') ||
                             f.at(j) == QLatin1Char('?') || f.at(j) == QLatin1Char('_')))
                ++j;
            out += f.midRef(i, j - i);
            i = j;
        } else if (IsNameCharacter(c)) {
            int j = i;
            while (j < n && IsNameCharacter(f.at(j))) ++j;
            const QStringRef run = f.midRef(i, j - i);
            const QChar next = j < n ? f.at(j) : QChar();
            // A function, a sheet's name or a table's: as it is.
            if (next == QLatin1Char('(') || next == QLatin1Char('!') || next == QLatin1Char('[')) {
                out += run;
                i = j;
                continue;
            }
            // Whole columns (A:C) or whole rows (1:3).
            if (next == QLatin1Char(':')) {
                int k = j + 1;
                while (k < n && IsNameCharacter(f.at(k))) ++k;
                const QStringRef other = f.midRef(j + 1, k - j - 1);
                int a = 0, b = 0;
                bool fixedA = false, fixedB = false;
                const bool columnsRange = IsColumnPart(run, &a, &fixedA) && IsColumnPart(other, &b, &fixedB);
                const bool rowsRange = !columnsRange && IsRowPart(run, &a, &fixedA) && IsRowPart(other, &b, &fixedB);
                if (columnsRange || rowsRange) {
                    const int by = columnsRange ? columns : rows;
                    const int most = columnsRange ? kMaxColumns : kMaxRows;
                    if (!Move(&a, by, fixedA, most) || !Move(&b, by, fixedB, most)) {
                        out += QLatin1String("#REF!");
                    } else {
                        auto name = [&](int v, bool fixed) {
                            return (fixed ? QStringLiteral("$") : QString()) + (columnsRange ? ColumnName(v) : QString::number(v));
                        };
                        out += name(a, fixedA) + QLatin1Char(':') + name(b, fixedB);
                    }
                    i = k;
                    continue;
                }
            }
            QString moved;
            if (!run.at(0).isDigit() && ShiftCell(run, rows, columns, &moved)) out += moved;
            else out += run;
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

int FollowLinks(const QString& path, QString* target, QString* error) {
    QByteArray at = QFile::encodeName(path);
    // As many links as the system itself follows in a row before it calls the chain a loop.
    constexpr int kMostLinks = 40;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(at.constData(), &st) != 0) {
            const int err = errno;
            const QString end = QFile::decodeName(at);
            if (links > 0 && err == ENOENT) {
                // Not there yet: it is made, in a folder that must be there.
                const QString folder = QFileInfo(end).path();
                struct stat dir {};
                if (::stat(QFile::encodeName(folder).constData(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
                    *error = QStringLiteral("the link %1 leads to %2, in a folder that does not exist").arg(path, end);
                    return LUMO_ERR_WRITE;
                }
            } else if (links > 0) {
                *error = err == ELOOP ? QStringLiteral("the link %1 leads round in a loop").arg(path)
                                      : QStringLiteral("the link %1 leads to %2, which cannot be looked at (%3)")
                                            .arg(path, end, QString::fromLocal8Bit(std::strerror(err)));
                return LUMO_ERR_WRITE;
            }
            *target = end;
            return LUMO_OK;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = QFile::decodeName(at);
            return LUMO_OK;
        }
        if (links == kMostLinks) {
            *error = QStringLiteral("the link %1 leads round in a loop").arg(path);
            return LUMO_ERR_WRITE;
        }
        QByteArray next(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(at.constData(), next.data(), size_t(next.size()));
        if (n <= 0 || n >= next.size()) {
            *error = QStringLiteral("the link %1 cannot be read").arg(path);
            return LUMO_ERR_WRITE;
        }
        next.resize(int(n));
        if (!next.startsWith('/')) {
            const int slash = at.lastIndexOf('/');
            if (slash >= 0) next.prepend(at.left(slash + 1));
        }
        at = next;
    }
}

int WriteCells(const QString& path, const XlsxCellMap& cells, QString* error, const XlsxEditLimits& limits,
               XlsxRefusal* refusal) {
    QString local;
    QString* why = error ? error : &local;
    XlsxRefusal ignored = XlsxRefusal::None;
    XlsxRefusal* kind = refusal ? refusal : &ignored;
    *kind = XlsxRefusal::None;
    for (const auto& c : cells) {
        if (c.first.first < 1 || c.first.first > kMaxRows || c.first.second < 1 || c.first.second > kMaxColumns ||
            c.second.text.size() > kMaxText || (c.second.isNumber && !std::isfinite(c.second.number))) {
            *why = QStringLiteral("the cell %1 cannot be written").arg(CellName(c.first.first, c.first.second));
            return LUMO_ERR_PARAM;
        }
    }
    // Through a link, the file it leads to is the one that changes; the link stays.
    QString target;
    const int followed = FollowLinks(path, &target, why);
    if (followed != LUMO_OK) {
        *kind = XlsxRefusal::Link;
        return followed;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) != 0) {
        *why = QStringLiteral("cannot read %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return LUMO_ERR_IO;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("not a workbook (not a file)");
        return LUMO_ERR_FORMAT;
    }
    // A file the operator cannot write stays as it is, even where its folder would let it be replaced.
    if (::access(QFile::encodeName(target).constData(), W_OK) != 0) {
        *why = QStringLiteral("cannot write %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return LUMO_ERR_WRITE;
    }

    Package package(limits);
    const int opened = package.Open(target, why);
    if (opened != LUMO_OK) return opened;
    auto damaged = [&](const QString& part, const QString& reason) {
        *why = part.isEmpty() ? reason : part + ' ' + reason;
        return LUMO_ERR_FORMAT;
    };

    // The package's relationships lead to the workbook, the workbook's to its sheets.
    QByteArray data;
    std::vector<Relationship> rootRels;
    int found = package.Read(QStringLiteral("_rels/.rels"), &data, nullptr, why);
    if (found < 0 || (found > 0 && !ReadRelationships(data, QString(), limits.depth, &rootRels, why))) return LUMO_ERR_FORMAT;
    QString workbookPart;
    for (const Relationship& rel : rootRels)
        if (workbookPart.isEmpty() && rel.type.endsWith(QLatin1String("/officeDocument"))) workbookPart = rel.target;
    if (workbookPart.isEmpty()) workbookPart = QStringLiteral("xl/workbook.xml");
    QByteArray workbookXml;
    zip_int64_t workbookIndex = -1;
    found = package.Read(workbookPart, &workbookXml, &workbookIndex, why);
    if (found < 0) return LUMO_ERR_FORMAT;
    if (found == 0) return damaged(QString(), QStringLiteral("not a workbook (no %1)").arg(workbookPart));
    WorkbookInfo workbook;
    if (!ReadWorkbook(workbookXml, limits.depth, &workbook, why)) return damaged(workbookPart, *why);
    const QString workbookRelsPart = RelsOf(workbookPart);
    std::vector<Relationship> rels;
    QByteArray workbookRels;
    zip_int64_t workbookRelsIndex = -1;
    found = package.Read(workbookRelsPart, &workbookRels, &workbookRelsIndex, why);
    if (found < 0 || (found > 0 && !ReadRelationships(workbookRels, workbookPart, limits.depth, &rels, why)))
        return LUMO_ERR_FORMAT;

    // The first worksheet, in the workbook's order (chart sheets are no worksheets).
    const SheetEntry* first = nullptr;
    QString sheetPart;
    for (const SheetEntry& sheet : workbook.sheets) {
        for (const Relationship& rel : rels)
            if (rel.id == sheet.relationship && rel.type.endsWith(QLatin1String("/worksheet")) && !rel.target.isEmpty())
                sheetPart = rel.target;
        if (!sheetPart.isEmpty()) {
            first = &sheet;
            break;
        }
    }
    if (!first) return damaged(QString(), QStringLiteral("the workbook has no worksheet"));
    QByteArray sheetXml;
    zip_int64_t sheetIndex = -1;
    found = package.Read(sheetPart, &sheetXml, &sheetIndex, why);
    if (found < 0) return LUMO_ERR_FORMAT;
    if (found == 0) return damaged(QString(), QStringLiteral("the sheet \"%1\" has no part").arg(first->name));

    std::map<zip_uint64_t, QByteArray> replaced;
    std::set<zip_uint64_t> dropped;
    SheetEditor editor(sheetXml, cells, limits.depth);
    QByteArray sheetOut;
    bool sheetChanged = false;
    if (!editor.Run(&sheetOut, &sheetChanged, why)) {
        if (editor.CutsArray()) *kind = XlsxRefusal::ArrayFormula;
        return LUMO_ERR_FORMAT;
    }
    if (sheetChanged) replaced[zip_uint64_t(sheetIndex)] = sheetOut;

    // A formula cell that is now a value must leave the calculation chain, or the next program to
    // open the workbook finds it damaged. An empty chain goes altogether.
    if (!editor.ReplacedFormulas().empty()) {
        for (const Relationship& rel : rels) {
            if (!rel.type.endsWith(QLatin1String("/calcChain"))) continue;
            QByteArray chain;
            zip_int64_t chainIndex = -1;
            found = package.Read(rel.target, &chain, &chainIndex, why);
            if (found < 0) return LUMO_ERR_FORMAT;
            if (found == 0) continue;
            QByteArray chainOut;
            int left = 0;
            if (!EditCalcChain(chain, limits.depth, first->sheetId, editor.ReplacedFormulas(), &chainOut, &left, why))
                return damaged(rel.target, *why);
            if (left > 0) {
                replaced[zip_uint64_t(chainIndex)] = chainOut;
                continue;
            }
            dropped.insert(zip_uint64_t(chainIndex));
            QByteArray relsOut;
            int removed = 0;
            const QString chainId = rel.id;
            if (!DropElements(workbookRels, limits.depth,
                              [&](const QXmlStreamReader& r) {
                                  return r.name() == QLatin1String("Relationship") &&
                                         r.attributes().value(QStringLiteral("Id")) == chainId;
                              },
                              &relsOut, &removed, why))
                return damaged(workbookRelsPart, *why);
            replaced[zip_uint64_t(workbookRelsIndex)] = relsOut;
            QByteArray types;
            zip_int64_t typesIndex = -1;
            found = package.Read(QStringLiteral("[Content_Types].xml"), &types, &typesIndex, why);
            if (found < 0) return LUMO_ERR_FORMAT;
            if (found > 0) {
                const QString partName = '/' + rel.target;
                QByteArray typesOut;
                if (!DropElements(types, limits.depth,
                                  [&](const QXmlStreamReader& r) {
                                      return r.name() == QLatin1String("Override") &&
                                             r.attributes().value(QStringLiteral("PartName")).compare(partName, Qt::CaseInsensitive) == 0;
                                  },
                                  &typesOut, &removed, why))
                    return damaged(QStringLiteral("[Content_Types].xml"), *why);
                replaced[zip_uint64_t(typesIndex)] = typesOut;
            }
            break;
        }
    }
    // Formulas elsewhere may read the cells written: their stored results are from the old values.
    if (sheetChanged && !workbook.fullCalcOnLoad) {
        QByteArray workbookOut;
        if (!AskFullCalculation(workbookXml, limits.depth, &workbookOut, why)) return damaged(workbookPart, *why);
        replaced[zip_uint64_t(workbookIndex)] = workbookOut;
    }
    if (replaced.empty() && dropped.empty()) return LUMO_OK;  // nothing to write

    // What the new file must carry over besides the bytes: read now, so that a file whose
    // attributes cannot be read is left before anything is written.
    Attributes attributes;
    {
        const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const int err = fd < 0 ? errno : ReadAttributes(fd, &attributes);
        if (fd >= 0) ::close(fd);
        if (err != 0) {
            *why = QStringLiteral("cannot read the access list and attributes of %1 (%2): it was left as it is")
                       .arg(path, QString::fromLocal8Bit(std::strerror(err)));
            *kind = XlsxRefusal::Attributes;
            return LUMO_ERR_REFUSED;
        }
    }
    QString writeError, attributeError;
    bool ownerLost = false;
    const LumoSaveResult saved = LumoSaveFileAtomicVia(
        QFile::encodeName(target).toStdString(),
        [&](const std::string& temp) {
            return WritePackage(package.Zip(), QFile::decodeName(QByteArray::fromStdString(temp)), replaced, dropped,
                                &writeError) &&
                   KeepAttributes(temp, st, attributes, &attributeError, &ownerLost);
        },
        st.st_mode & 0777);
    if (!saved.ok()) {
        // A file that would lose its access list or attributes is not replaced: said as such,
        // unless the disk was full.
        if (!attributeError.isEmpty() && saved.code != LUMO_ERR_DISKFULL) {
            *why = QStringLiteral("the new file cannot have the %1 of %2: %3; it was left as it is")
                       .arg(ownerLost ? QStringLiteral("owner and group")
                                      : QStringLiteral("access list and attributes"),
                            path, attributeError);
            *kind = ownerLost ? XlsxRefusal::Owner : XlsxRefusal::Attributes;
            return LUMO_ERR_REFUSED;
        }
        const QString detail = !writeError.isEmpty() ? writeError : attributeError;
        *why = QString::fromStdString(saved.message) +
               (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + ')');
        return saved.code;
    }
    return LUMO_OK;
}

}  // namespace XlsxPackage
