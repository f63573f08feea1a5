/*
 * Presents the entries of an IVantelList as a flat Qt item model, with a check flag per row and
 * optional sorting. Each Row holds a data pointer that the model references (AddRef on load,
 * Release on drop), the entry's position in the list (source) and its check flag. Sorting reorders
 * the rows but keeps persistent indexes on the same entries, and it is reapplied after every
 * reload. Cell text comes from GetDisplayData, which is empty in this base class; tooltips and
 * sort keys are derived from it. VantelTableDataModel takes its column count from the highest key
 * among its header labels.
 */
#include "VantelInfraAPI/vanteldatamodel.h"

#include "VantelInfraAPI/vantelutility.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace {

// Only these integer types count as unsigned; Bool and Char are treated as signed below.
bool isUnsignedType(int t) { return t == QMetaType::UInt || t == QMetaType::ULongLong || t == QMetaType::UShort || t == QMetaType::UChar || t == QMetaType::ULong; }

bool isSignedType(int t) {
    return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Short || t == QMetaType::Char ||
           t == QMetaType::SChar || t == QMetaType::Long || t == QMetaType::Bool;
}

bool isNumberType(int t) { return isUnsignedType(t) || isSignedType(t) || t == QMetaType::Double || t == QMetaType::Float; }

template <typename T>
int threeWay(T a, T b) {
    // Needs only operator<, and returns −1, 0 or 1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Texts in natural order: runs of digits compare by their value ("9/20" before "10/20"),
// the rest without regard to case, by the locale.
int naturalCompare(const QString& a, const QString& b) {
    // Both strings are split into alternating runs of digits and non-digits, and the runs are
    // compared in pairs.
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i].isDigit(), db = b[j].isDigit();
        // ei and ej end the current run of each string: the first character whose digit-ness
        // differs from the run's start.
        int ei = i, ej = j;
        while (ei < a.size() && a[ei].isDigit() == da) ++ei;
        while (ej < b.size() && b[ej].isDigit() == db) ++ej;
        if (da && db) {
            // Compare the digit runs by value without converting them (they may be long).
            int zi = i, zj = j;
            while (zi < ei - 1 && a[zi] == QLatin1Char('0')) ++zi;
            while (zj < ej - 1 && b[zj] == QLatin1Char('0')) ++zj;
            // A longer run, once its zeros are stripped, is the larger number. For example, "007"
            // against "12" compares "7" with "12": length 1 is less than 2, giving −1.
            if ((ei - zi) != (ej - zj)) return (ei - zi) < (ej - zj) ? -1 : 1;
            // Runs of equal length compare digit by digit, which matches their numeric order. Runs
            // such as "07" and "7" are equal, and comparison moves on.
            const int c = QStringRef(&a, zi, ei - zi).compare(QStringRef(&b, zj, ej - zj));
            if (c != 0) return c < 0 ? -1 : 1;
        } else if (da != db) {
            return da ? -1 : 1;  // digits before other text
        } else {
            const QString ra = a.mid(i, ei - i).toCaseFolded(), rb = b.mid(j, ej - j).toCaseFolded();
            int c = QString::localeAwareCompare(ra, rb);
            // When the locale calls two folded runs equal, comparing code points keeps different
            // runs from tying.
            if (c == 0) c = QString::compare(ra, rb);
            if (c != 0) return c < 0 ? -1 : 1;
        }
        i = ei;
        j = ej;
    }
    // When one string runs out first, the longer one sorts after, so "a" comes before "a1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Orders two cell values: empty first, numbers by value, texts naturally ("9" before "10").
int compareValues(const QVariant& a, const QVariant& b) {
    // Only an invalid variant or an empty string counts as empty; a numeric 0 does not.
    const bool aEmpty = !a.isValid() || (a.type() == QVariant::String && a.toString().isEmpty());
    const bool bEmpty = !b.isValid() || (b.type() == QVariant::String && b.toString().isEmpty());
    // Empty cells sort before any value, and two empty cells are equal.
    if (aEmpty || bEmpty) return aEmpty == bEmpty ? 0 : (aEmpty ? -1 : 1);
    const int ta = a.userType(), tb = b.userType();
    if (isNumberType(ta) && isNumberType(tb)) {
        // Both unsigned: compared as 64-bit unsigned values.
        if (isUnsignedType(ta) && isUnsignedType(tb)) return threeWay(a.toULongLong(), b.toULongLong());
        // Integers only: neither side is a Float or a Double.
        if (!(ta == QMetaType::Double || ta == QMetaType::Float || tb == QMetaType::Double || tb == QMetaType::Float)) {
            // Mixed signed and unsigned: a negative value is below any unsigned one.
            const bool aNeg = isSignedType(ta) && a.toLongLong() < 0;
            const bool bNeg = isSignedType(tb) && b.toLongLong() < 0;
            // For example, Int −1 against UInt 5 returns −1 here; converting −1 to an unsigned
            // value would have placed it above 5.
            if (aNeg || bNeg) return aNeg && bNeg ? threeWay(a.toLongLong(), b.toLongLong()) : (aNeg ? -1 : 1);
            return threeWay(a.toULongLong(), b.toULongLong());
        }
        // A Float or Double on either side: both values are compared as doubles.
        return threeWay(a.toDouble(), b.toDouble());
    }
    // Text, or a number against text, is compared through the two values' string forms.
    return naturalCompare(a.toString(), b.toString());
}

}  // namespace

VantelDataModel::VantelDataModel(IVantelList* list, QObject* parent) : QAbstractItemModel(parent) {
    // A null list gives an empty model.
    if (list) SetupModelData(list);
}

VantelDataModel::~VantelDataModel() {
    // Releases both the current rows and the data retired by an earlier Clear(false).
    for (const Row& r : qAsConst(m_rows)) r.data->Release();
    m_rows.clear();
    releaseRetired();
}

QModelIndex VantelDataModel::index(int row, int column, const QModelIndex& parent) const {
    // Flat and bounded: a valid parent has no children, and any row or column out of range gives
    // an invalid index.
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 || column >= columnCount(parent))
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex VantelDataModel::parent(const QModelIndex&) const { return QModelIndex(); }

int VantelDataModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows.size(); }

int VantelDataModel::columnCount(const QModelIndex&) const { return 1; }

QVariant VantelDataModel::data(const QModelIndex& index, int role) const {
    // An index from another model is rejected.
    if (!index.isValid() || index.model() != this || index.row() >= m_rows.size()) return QVariant();
    const Row& r = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return GetDisplayData(r.data, index.column());
    case Qt::ToolTipRole:
        return GetToolTip(r.data, index.column());
    case CheckRole:
        // CheckRole and CheckStateRole both read the same flag, and only in column 0.
        return index.column() == 0 ? QVariant(r.checked) : QVariant();
    case Qt::CheckStateRole:
        return index.column() == 0 ? QVariant(int(r.checked ? Qt::Checked : Qt::Unchecked)) : QVariant();
    default:
        return QVariant();
    }
}

bool VantelDataModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() >= m_rows.size())
        return false;
    bool checked;
    // For CheckStateRole, any value other than Unchecked, PartiallyChecked included, counts as
    // checked.
    if (role == CheckRole)
        checked = value.toBool();
    else if (role == Qt::CheckStateRole)
        checked = value.toInt() != Qt::Unchecked;
    else
        return false;
    // Reports success even when the state is unchanged; SetItemCheckState then emits nothing.
    SetItemCheckState(index.row(), checked);
    return true;
}

Qt::ItemFlags VantelDataModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

void VantelDataModel::sort(int column, Qt::SortOrder order) {
    // A negative column means the list's own order.
    m_sortColumn = column < 0 ? -1 : column;
    m_sortOrder = order;
    // With fewer than two rows, only the settings are stored; SetupModelData applies them on the
    // next load.
    if (m_rows.size() < 2) return;

    emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // Each row's source number is recorded before sorting. Source numbers are unique per load, so
    // they tie each persistent index to its entry.
    QVector<int> sourceOfOldRow(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i) sourceOfOldRow[i] = m_rows[i].source;

    applySort();

    std::unordered_map<int, int> newRowOfSource;
    for (int i = 0; i < m_rows.size(); ++i) newRowOfSource[m_rows[i].source] = i;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& p : before) {
        // For example, a persistent index at old row 2 whose source is 5 moves to row 0 if source
        // 5 sorts first.
        const int newRow = newRowOfSource[sourceOfOldRow[p.row()]];
        after << createIndex(newRow, p.column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
}

void VantelDataModel::applySort() {
    if (m_sortColumn < 0) {
        // Ascending source numbers restore the list's order.
        std::sort(m_rows.begin(), m_rows.end(), [](const Row& a, const Row& b) { return a.source < b.source; });
        return;
    }
    // Keys are worked out once per row, not once per comparison.
    QVector<QVariant> keys(m_rows.size());
    QVector<int> order(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i) {
        keys[i] = GetSortData(m_rows[i].data, m_sortColumn);
        order[i] = i;
    }
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // A copy of the rows is taken because the loop at the end overwrites m_rows while reading them
    // in sorted order.
    const QVector<Row> rows = m_rows;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        int c = compareValues(keys[a], keys[b]);
        // Negating the result also moves empty cells to the end in descending order.
        if (descending) c = -c;
        if (c != 0) return c < 0;
        // Equal keys fall back to list order in both directions, so the result does not depend on
        // std::sort, which is not stable.
        return rows[a].source < rows[b].source;
    });
    for (int i = 0; i < order.size(); ++i) m_rows[i] = rows[order[i]];
}

// Clear(true) drops every reference now, retired ones included. Clear(false) moves the data to
// m_retired, so pointers handed out earlier stay referenced until the next SetupModelData,
// Clear(true) or destruction.
void VantelDataModel::Clear(bool release) {
    beginResetModel();
    for (const Row& r : qAsConst(m_rows)) {
        if (release)
            r.data->Release();
        else
            m_retired.push_back(r.data);
    }
    m_rows.clear();
    // Source numbering starts again from 0 for the next load.
    m_nextSource = 0;
    if (release) releaseRetired();
    endResetModel();
}

void VantelDataModel::releaseRetired() {
    for (IVantelData* d : qAsConst(m_retired)) d->Release();
    m_retired.clear();
}

void VantelDataModel::SetupModelData(IVantelList* list) {
    beginResetModel();
    // Data retired by Clear(false) is released at the start of each load.
    releaseRetired();
    // Replacing, never appending: a refresh that forgot its Clear must not show rows twice.
    for (const Row& r : qAsConst(m_rows)) r.data->Release();
    m_rows.clear();
    m_nextSource = 0;
    if (list) {
        for (IVantelData* d : list->GetTable()) {
            // Null entries are skipped and use no source number.
            if (!d) continue;
            d->AddRef();
            m_rows.push_back(Row{d, m_nextSource++, false});
        }
    }
    // The sort is reapplied inside the reset, so it needs no layout signals of its own.
    if (m_sortColumn >= 0) applySort();
    endResetModel();
}

IVantelData* VantelDataModel::GetRowData(int row) const {
    return (row >= 0 && row < m_rows.size()) ? m_rows[row].data : nullptr;
}

int VantelDataModel::GetRowCount() const { return m_rows.size(); }

int VantelDataModel::GetSourceRow(int row) const {
    return (row >= 0 && row < m_rows.size()) ? m_rows[row].source : -1;
}

// A linear search that maps a list position to its current row; −1 when not found.
int VantelDataModel::GetRowOfSource(int sourceRow) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].source == sourceRow) return i;
    return -1;
}

int VantelDataModel::FindRow(const IVantelData* object) const {
    if (!object) return -1;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].data == object) return i;
    return -1;
}

bool VantelDataModel::GetItemCheckState(int row) const {
    return row >= 0 && row < m_rows.size() && m_rows[row].checked;
}

void VantelDataModel::SetItemCheckState(int row, bool checked) {
    if (row < 0 || row >= m_rows.size()) return;
    // Nothing is emitted when the state is unchanged.
    if (m_rows[row].checked == checked) return;
    m_rows[row].checked = checked;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {CheckRole, Qt::CheckStateRole});
    emit itemCheckStateChanged(row, checked);
}

void VantelDataModel::SetAllItemCheckState(bool checked) {
    if (m_rows.isEmpty()) return;
    for (Row& r : m_rows) r.checked = checked;
    // A single dataChanged covers all of column 0; itemCheckStateChanged is not emitted for each
    // row here.
    emit dataChanged(index(0, 0), index(m_rows.size() - 1, 0), {CheckRole, Qt::CheckStateRole});
}

int VantelDataModel::GetDetailCheckedCount() const {
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& r) { return r.checked; }));
}

QList<int> VantelDataModel::GetCheckedRows() const {
    QList<int> rows;
    // Row numbers are in the current, sorted order.
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].checked) rows << i;
    return rows;
}

QList<IVantelData*> VantelDataModel::GetCheckedRowData() const {
    QList<IVantelData*> rows;
    for (const Row& r : m_rows)
        if (r.checked) rows << r.data;
    return rows;
}

void VantelDataModel::RefreshColume(int column) {
    // The range check uses the virtual columnCount, so in the table model it is bounded by the
    // header labels.
    if (m_rows.isEmpty() || column < 0 || column >= columnCount()) return;
    emit dataChanged(index(0, column), index(m_rows.size() - 1, column));
}

// Returns an invalid value in this base class: cells show nothing, have no tooltip, and sort as
// empty.
QVariant VantelDataModel::GetDisplayData(IVantelData*, int) const { return QVariant(); }

QVariant VantelDataModel::GetToolTip(IVantelData* row, int column) const {
    const QVariant v = GetDisplayData(row, column);
    if (!v.isValid()) return QVariant();
    // A cell's text (a disk's path, a camera's name) is never markup.
    const QString text = v.toString().trimmed();
    // Text that is empty or only whitespace gives no tooltip.
    return text.isEmpty() ? QVariant() : QVariant(PlainToolTip(text));
}

QVariant VantelDataModel::GetSortData(IVantelData* row, int column) const { return GetDisplayData(row, column); }

VantelTableDataModel::VantelTableDataModel(IVantelList* list, QObject* parent) : VantelDataModel(list, parent) {}

VantelTableDataModel::~VantelTableDataModel() = default;

int VantelTableDataModel::columnCount(const QModelIndex&) const {
    // The count is the highest key plus one. For example, labels at keys 0 and 3 give 4 columns,
    // and columns 1 and 2 have no header text.
    return m_headerLabels.isEmpty() ? 0 : m_headerLabels.lastKey() + 1;
}

QVariant VantelTableDataModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) return QVariant();
    if (orientation == Qt::Horizontal) {
        if (section >= columnCount()) return QVariant();
        return m_headerLabels.value(section);
    }
    if (section >= GetRowCount()) return QVariant();
    // Vertical headers number the rows from 1.
    return section + 1;
}

void VantelTableDataModel::SetHeaderLabels(const QMap<int, QString>& labels) {
    QMap<int, QString> clean;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        if (it.key() >= 0) clean.insert(it.key(), it.value());
    const int before = columnCount();
    const QMap<int, QString> old = m_headerLabels;
    m_headerLabels = clean;
    const int after = columnCount();
    if (before != after) {
        // The column count follows the labels here: the views must hear of it as a reset.
        m_headerLabels = old;
        beginResetModel();
        m_headerLabels = clean;
        endResetModel();
    } else if (after > 0) {
        // With the same count, only the header texts need repainting.
        emit headerDataChanged(Qt::Horizontal, 0, after - 1);
    }
}
