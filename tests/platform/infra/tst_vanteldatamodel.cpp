// The table model base: row ownership, check flags, sorting and row mapping, header labels.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "VantelInfraAPI/vanteldatamodel.h"
#include "shownastext.h"

namespace {

// Column 1: the row's number; column 2: its text; column 3: a signed number (id - 3).
class TextModel : public VantelTableDataModel {
public:
    // Column 0 gets an empty label; the tests use it as the check column.
    explicit TextModel(IVantelList* list = nullptr, QObject* parent = nullptr) : VantelTableDataModel(list, parent) {
        SetHeaderLabels({{0, QString()}, {1, "No"}, {2, "Text"}, {3, "Delta"}});
    }
    // A fixed count of 4 overrides the base class, which otherwise derives the count from the
    // labels.
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 4; }

protected:
    // Returns an invalid QVariant for rows that are not text objects and for every column except 1
    // to 3.
    QVariant GetDisplayData(IVantelData* row, int column) const override {
        auto* t = dynamic_cast<IVantelText*>(row);
        if (!t) return QVariant();
        switch (column) {
        case 1:
            // Unsigned, so sorting column 1 compares whole numbers.
            return static_cast<uint>(t->GetID());
        case 2:
            return QString::fromUtf8(t->GetText());
        case 3:
            // Signed: ids 1 and 2 give -2 and -1, so this column holds negatives.
            return static_cast<int>(t->GetID()) - 3;
        default:
            return QVariant();
        }
    }
};

// A list of text rows numbered from 1; the list holds the only reference on each row.
IVantelList* makeList(const QStringList& texts) {
    // Ids run 1, 2, 3 in list order, so an id also shows a row's position as handed over.
    IVantelList* list = IVantelList::CreateObject();
    int id = 1;
    for (const QString& t : texts) {
        IVantelText* row = IVantelText::CreateObject(t.toStdString());
        row->SetID(id++);
        list->Add(row, false, false);
    }
    return list;
}

// Reads the display text of column `col` row by row, in the order the model currently shows.
QStringList column(const QAbstractItemModel& m, int col) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, col).data().toString();
    return out;
}

}  // namespace

class TestVantelDataModel : public QObject {
    Q_OBJECT
private slots:
    void keepsRowsAfterCallerReleasesList();
    void clearWithoutReleaseKeepsRowsUntilNextSetup();
    void sorting_data();
    void sorting();
    void sortMapsViewRowsBackToRowObjects();
    void sortIsKeptForNewRows();
    void persistentIndexesFollowSort();
    void checkFlags();
    void checkFlagsIgnoreOtherColumnsAndRows();
    void headerLabels();
    void defaultColumnCountFollowsLabels();
    void refreshColumeAndToolTips();
    void toolTipIsPlainText_data();
    void toolTipIsPlainText();
    void outOfRangeAccessIsHarmless();
};

void TestVantelDataModel::keepsRowsAfterCallerReleasesList() {
    TextModel model;
    // Fatal mode stops the test at the first breach of the item model contract, including during
    // later resets and sorts.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList({"a", "b", "c"});
    IVantelData* watched = list->GetAt(1);
    watched->AddRef();  // our own reference, to watch the count
    // One reference is the list's and one is ours.
    QCOMPARE(watched->GetRefCount(), 2);

    model.SetupModelData(list);
    // SetupModelData takes its own reference on each row, so the count goes to 3.
    QCOMPARE(watched->GetRefCount(), 3);
    list->Release();  // what the window does right after handing the list over
    // After the list lets go, the model's reference keeps the rows alive and readable.
    QCOMPARE(watched->GetRefCount(), 2);

    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(column(model, 2), QStringList({"a", "b", "c"}));
    QCOMPARE(model.GetRowData(1), watched);

    // Clear(true) returns the model's references at once, leaving only ours.
    model.Clear(true);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(watched->GetRefCount(), 1);
    // An empty model answers an out-of-range row with nullptr.
    QCOMPARE(model.GetRowData(0), nullptr);

    // A second list replaces the first, also without a Clear between them.
    IVantelList* first = makeList({"a"});
    // Our extra reference on "a" lets its count be checked after the list is replaced.
    first->GetAt(0)->AddRef();
    IVantelData* old = first->GetAt(0);
    model.SetupModelData(first);
    first->Release();
    IVantelList* second = makeList({"x", "y"});
    // Setting up a new list without Clear releases the rows of the old one, so "a" drops back to
    // our single reference.
    model.SetupModelData(second);
    second->Release();
    QCOMPARE(column(model, 2), QStringList({"x", "y"}));
    // Unsorted, a model row and its source row are the same.
    QCOMPARE(model.GetSourceRow(1), 1);
    QCOMPARE(old->GetRefCount(), 1);
    // Returns our own references so both rows are destroyed.
    old->Release();
    watched->Release();
}

void TestVantelDataModel::clearWithoutReleaseKeepsRowsUntilNextSetup() {
    auto* model = new TextModel;
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList({"a"});
    IVantelData* row = list->GetAt(0);
    row->AddRef();
    model->SetupModelData(list);
    list->Release();
    QCOMPARE(row->GetRefCount(), 2);

    // Clear(false) empties the view but keeps the references, so the count stays at 2.
    model->Clear(false);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(row->GetRefCount(), 2);  // still held for a late reader

    IVantelList* next = makeList({"x"});
    model->SetupModelData(next);
    next->Release();
    // The next SetupModelData releases the rows kept by Clear(false).
    QCOMPARE(row->GetRefCount(), 1);

    // The destructor returns every reference, retired ones included.
    model->Clear(false);
    IVantelData* shown = nullptr;
    {
        IVantelList* third = makeList({"y"});
        shown = third->GetAt(0);
        shown->AddRef();
        model->SetupModelData(third);
        third->Release();
    }
    model->Clear(false);
    // After Clear(false) the model still holds one reference next to ours.
    QCOMPARE(shown->GetRefCount(), 2);
    delete model;
    // Deleting the model returns the retired reference as well.
    QCOMPARE(shown->GetRefCount(), 1);
    shown->Release();
    row->Release();
}

void TestVantelDataModel::sorting_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expectedIds");

    // Ids 1 to 7 are b, a, B, "", 10/20, 9/20, a; ascending gives "" (4), 9/20 (6), 10/20 (5) by
    // number, then a (2) before a (7), then b (1) before B (3) since case is ignored.
    const QStringList texts = {"b", "a", "B", "", "10/20", "9/20", "a"};
    // Texts compare naturally and without case; equal values keep the order they came in.
    QTest::newRow("text ascending") << texts << 2 << int(Qt::AscendingOrder)
                                    << QStringList({"4", "6", "5", "2", "7", "1", "3"});
    // Descending puts b, B first, then a, a, 10/20, 9/20, "", and ties still keep their incoming
    // order instead of being reversed.
    QTest::newRow("text descending keeps ties in coming order")
        << texts << 2 << int(Qt::DescendingOrder) << QStringList({"1", "3", "2", "7", "5", "6", "4"});
    // Column 1 holds the ids 1 to 7, so descending simply reverses them.
    QTest::newRow("unsigned numbers descending")
        << texts << 1 << int(Qt::DescendingOrder) << QStringList({"7", "6", "5", "4", "3", "2", "1"});
    // Ids 1 to 5 give -2 to 2; a text comparison would put "-1" before "-2", so the order 1 to 5
    // shows that the values are compared as signed numbers.
    QTest::newRow("signed numbers with negatives")
        << QStringList({"p", "q", "r", "s", "t"}) << 3 << int(Qt::AscendingOrder)
        << QStringList({"1", "2", "3", "4", "5"});
    // Column 0 is invalid for every row, so all rows tie and keep the order they came in, even
    // when descending.
    QTest::newRow("empty column keeps coming order")
        << texts << 0 << int(Qt::DescendingOrder) << QStringList({"1", "2", "3", "4", "5", "6", "7"});
    // Column -1 drops sorting and returns to the order the rows were handed over.
    QTest::newRow("column -1 restores coming order")
        << texts << -1 << int(Qt::DescendingOrder) << QStringList({"1", "2", "3", "4", "5", "6", "7"});
}

void TestVantelDataModel::sorting() {
    QFETCH(QStringList, texts);
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, expectedIds);

    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList(texts);
    model.SetupModelData(list);
    list->Release();
    // Sorting first by another order shows that the second sort really rearranges rows, and that
    // column 0 or -1 brings back the incoming order.
    model.sort(2, Qt::DescendingOrder);  // start from another order
    model.sort(column, Qt::SortOrder(order));
    // The global scope is named because the local int `column` hides the helper function.
    QCOMPARE(::column(model, 1), expectedIds);
}

void TestVantelDataModel::sortMapsViewRowsBackToRowObjects() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList({"c", "a", "b"});
    // The row pointers in the order they were handed over, kept after the list is released.
    const std::vector<IVantelData*> objects = list->GetTable();
    model.SetupModelData(list);
    list->Release();

    // Row 0 is "c" before sorting; the check has to follow this object when it moves.
    model.SetItemCheckState(0, true);  // "c"
    model.sort(2, Qt::AscendingOrder);
    QCOMPARE(column(model, 2), QStringList({"a", "b", "c"}));
    // Model row 2 now shows "c": the object, its position as handed over and its check follow it.
    QCOMPARE(model.GetRowData(2), objects[0]);
    QCOMPARE(model.GetSourceRow(2), 0);
    QCOMPARE(model.GetRowOfSource(0), 2);
    QCOMPARE(model.FindRow(objects[0]), 2);
    // A pointer the model does not hold, here null, gives -1.
    QCOMPARE(model.FindRow(nullptr), -1);
    QVERIFY(model.GetItemCheckState(2));
    QVERIFY(!model.GetItemCheckState(0));
    // Checked rows are reported as model rows after sorting, not as source rows.
    QCOMPARE(model.GetCheckedRowData(), QList<IVantelData*>({objects[0]}));
    QCOMPARE(model.GetCheckedRows(), QList<int>({2}));
    // For every row, the object GetRowData returns shows the same text as that row's cell.
    for (int r = 0; r < model.rowCount(); ++r)
        QCOMPARE(QString::fromUtf8(static_cast<IVantelText*>(model.GetRowData(r))->GetText()),
                 model.index(r, 2).data().toString());
}

void TestVantelDataModel::sortIsKeptForNewRows() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A sort chosen before any data is remembered and applied when rows arrive.
    model.sort(2, Qt::DescendingOrder);
    QCOMPARE(model.GetSortColumn(), 2);
    IVantelList* list = makeList({"a", "c", "b"});
    model.SetupModelData(list);
    list->Release();
    // Handed over as a, c, b, so in descending order model row 0 shows "c", which was source row
    // 1.
    QCOMPARE(column(model, 2), QStringList({"c", "b", "a"}));
    QCOMPARE(model.GetSourceRow(0), 1);
}

void TestVantelDataModel::persistentIndexesFollowSort() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList({"c", "a", "b"});
    model.SetupModelData(list);
    list->Release();
    // A persistent index on "a", now at row 1.
    QPersistentModelIndex pa(model.index(1, 2));  // "a"
    // Sorting must send one layoutAboutToBeChanged and one layoutChanged rather than a reset; that
    // pair is what lets persistent indexes move with their rows.
    QSignalSpy about(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::layoutChanged);
    model.sort(2, Qt::DescendingOrder);
    QCOMPARE(about.count(), 1);
    QCOMPARE(changed.count(), 1);
    // Descending gives c, b, a, so the index follows "a" to row 2.
    QCOMPARE(pa.row(), 2);
    QCOMPARE(pa.data().toString(), QString("a"));
}

void TestVantelDataModel::checkFlags() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList({"a", "b", "c"});
    model.SetupModelData(list);
    list->Release();
    // The test pins CheckRole to its raw value 1256, and the calls below use that number directly.
    QCOMPARE(int(VantelDataModel::CheckRole), 1256);

    // An unchecked row reads false under CheckRole, and only column 0 can be checked.
    QCOMPARE(model.index(0, 0).data(1256), QVariant(false));
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy itemChanged(&model, &VantelDataModel::itemCheckStateChanged);
    // Checking through CheckRole sends one dataChanged and one itemCheckStateChanged.
    QVERIFY(model.setData(model.index(1, 0), true, 1256));
    QCOMPARE(model.index(1, 0).data(1256), QVariant(true));
    // The same state is mirrored under Qt::CheckStateRole as Qt::Checked.
    QCOMPARE(model.index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(itemChanged.count(), 1);
    QCOMPARE(model.GetDetailCheckedCount(), 1);

    // CheckStateRole accepts Qt::Checked passed as an int.
    QVERIFY(model.setData(model.index(2, 0), int(Qt::Checked), Qt::CheckStateRole));
    QCOMPARE(model.GetDetailCheckedCount(), 2);
    // Setting the same state again tells nobody.
    changed.clear();
    // Row 2 is already checked, so no signal is sent.
    model.SetItemCheckState(2, true);
    QCOMPARE(changed.count(), 0);

    // Ticking all rows sends a single dataChanged covering them, not one per row.
    model.SetAllItemCheckState(true);
    QCOMPARE(model.GetDetailCheckedCount(), model.GetRowCount());
    QCOMPARE(changed.count(), 1);
    model.SetAllItemCheckState(false);
    QCOMPARE(model.GetDetailCheckedCount(), 0);

    // New rows come unticked.
    model.SetAllItemCheckState(true);
    // Clear(true) also drops the checks, so rows from a new list start unchecked.
    model.Clear(true);
    IVantelList* again = makeList({"x", "y"});
    model.SetupModelData(again);
    again->Release();
    QCOMPARE(model.GetDetailCheckedCount(), 0);
}

void TestVantelDataModel::checkFlagsIgnoreOtherColumnsAndRows() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList({"a"});
    model.SetupModelData(list);
    list->Release();
    // Only CheckRole on column 0 is writable; the check role on column 1 and EditRole on column 0
    // are both refused.
    QVERIFY(!model.setData(model.index(0, 1), true, 1256));
    QVERIFY(!model.setData(model.index(0, 0), "text", Qt::EditRole));
    QVERIFY(!model.index(0, 1).data(1256).isValid());
    // Rows 5 and -1 do not exist, so these calls change nothing.
    model.SetItemCheckState(5, true);
    model.SetItemCheckState(-1, true);
    QCOMPARE(model.GetDetailCheckedCount(), 0);
    // An empty model has nothing to tick.
    TextModel empty;
    // With no rows, ticking everything leaves the count at 0.
    empty.SetAllItemCheckState(true);
    QCOMPARE(empty.GetDetailCheckedCount(), 0);
}

void TestVantelDataModel::headerLabels() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Labels come from SetHeaderLabels; a column with no label entry at all is invalid.
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("No"));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString());
    QVERIFY(!model.headerData(4, Qt::Horizontal).isValid());

    QSignalSpy header(&model, &QAbstractItemModel::headerDataChanged);
    // The new labels replace the whole set, so columns 0 and 3 lose theirs; one headerDataChanged
    // is sent for the change.
    model.SetHeaderLabels({{1, "Nummer"}, {2, "Text"}});
    QCOMPARE(header.count(), 1);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Nummer"));
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString());  // no label: empty
    QCOMPARE(model.columnCount(), 4);  // fixed by the model, not by its labels
}

void TestVantelDataModel::defaultColumnCountFollowsLabels() {
    VantelTableDataModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The base model without labels has no columns.
    QCOMPARE(model.columnCount(), 0);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The -1 entry is ignored and the highest index, 2, sets the count to 3; here the change comes
    // as one model reset.
    model.SetHeaderLabels({{0, ""}, {2, "two"}, {-1, "ignored"}});
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.columnCount(), 3);
    IVantelList* list = makeList({"a"});
    model.SetupModelData(list);
    list->Release();
    QVERIFY(!model.index(0, 2).data().isValid());  // the base shows nothing by itself
    // The vertical header numbers rows from 1, so row 0 shows 1.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
}

void TestVantelDataModel::refreshColumeAndToolTips() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    IVantelList* list = makeList({"alpha", " "});
    model.SetupModelData(list);
    list->Release();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // One dataChanged covers the whole column, from row 0 to the last row.
    model.RefreshColume(2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 2));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 2));
    // Column 9 does not exist, so no signal is sent.
    model.RefreshColume(9);
    QCOMPARE(changed.count(), 1);

    QCOMPARE(vt::ShownToolTip(model.index(0, 2).data(Qt::ToolTipRole).toString()), QString("alpha"));
    // A cell whose text is only a space has no tool tip, and neither does column 0, which shows no
    // text.
    QVERIFY(!model.index(1, 2).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
}

// A cell's text (a disk's path, a camera's name) reads in its tool tip exactly as it is.
void TestVantelDataModel::toolTipIsPlainText_data() {
    // The shared rows fill the `text` column used below.
    vt::AddNameRows();
}
void TestVantelDataModel::toolTipIsPlainText() {
    QFETCH(QString, text);
    TextModel model;
    IVantelList* list = makeList({text});
    model.SetupModelData(list);
    list->Release();
    // The tool tip shows the text with its outer whitespace trimmed.
    QCOMPARE(vt::ShownToolTip(model.index(0, 2).data(Qt::ToolTipRole).toString()), text.trimmed());
}

void TestVantelDataModel::outOfRangeAccessIsHarmless() {
    TextModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // With no rows, every lookup returns nullptr or -1 and no index is valid.
    QCOMPARE(model.GetRowData(0), nullptr);
    QCOMPARE(model.GetRowData(-1), nullptr);
    QCOMPARE(model.GetSourceRow(0), -1);
    QCOMPARE(model.GetRowOfSource(0), -1);
    QVERIFY(!model.index(0, 0).isValid());
    // A null list leaves the model empty.
    model.SetupModelData(nullptr);
    QCOMPARE(model.rowCount(), 0);
    // Sorting, refreshing and clearing an empty model must not break the tester's checks.
    model.sort(1);
    model.RefreshColume(1);
    model.Clear(true);
}

QTEST_MAIN(TestVantelDataModel)
#include "tst_vanteldatamodel.moc"
