// The generic row model for QML lists: model invariants, row-by-row changes, keyed lookup, and
// a real ListView that keeps its place when one row of a long list changes.
#include "core/row_model.h"
#include "startup/context_objects.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace pdv;

namespace {

// Exercises RowModel through its C++ calls and then bound to a real ListView. row and rows build
// the sample data with ids equal to row positions, so an expected index can be read from the id
// until rows are removed. Results are read back through the model's roles, as a view would do it.
// Signal spies and Qt's model tester check that an edit is announced only for the row it touches,
// and the ListView case shows the effect: the scroll position survives.
QVariantMap row(int id, const QString& nome, double preco = 1.0)
{
    return QVariantMap{{"id", id}, {"nome", nome}, {"preco", preco}};
}

QVariantList rows(int n)
{
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(row(i, QStringLiteral("Produto %1").arg(i)));
    return out;
}

// Finds the role number by searching roleNames() for the name. A name the model does not know
// gives 0, the default of QHash::key, and not an error.
QVariant value(const RowModel& m, int r, const char* role)
{
    return m.data(m.index(r), m.roleNames().key(role));
}

// Whether a delegate of the view shows `text`.
bool shows(QQuickItem* view, const QString& text)
{
    // ListView parents its delegates to contentItem and creates them only for rows in or near the
    // visible part, so a text is found only while its row is scrolled into reach.
    auto* content = view->property("contentItem").value<QQuickItem*>();
    if (!content)
        return false;
    const QList<QQuickItem*> items = content->childItems();
    return std::any_of(
        items.begin(), items.end(), [&](QQuickItem* it) { return it->property("text").toString() == text; });
}

} // namespace

class TestRowModel : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots; the QML in list_view_keeps_position can import Pdv 1.0
    // only after the types are registered.
    void initTestCase() { register_qml_types(); }

    // Every change the model makes passes the item-model tester's consistency checks.
    void invariants_under_tester()
    {
        RowModel m;
        m.setKeyRole("id");
        // Attached while the model is still empty, so it watches the first fill as well as the
        // later edits.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        m.setRows(rows(5));
        QCOMPARE(m.rowCount(), 5);
        QVERIFY(m.setRow(2, {{"nome", "Dois"}}));
        // upsert returns the row it wrote. Id 3 exists at row 3 and is updated there; id 9 does
        // not, so it is added after rows 0 to 4, at row 5.
        QCOMPARE(m.upsert(row(3, "Três")), 3);
        QCOMPARE(m.upsert(row(9, "Nove")), 5);
        m.append({{"id", 10}, {"nome", "Dez"}, {"estoque", 4}}); // a role never seen before
        QCOMPARE(value(m, 6, "estoque").toInt(), 4);
        QVERIFY(m.remove(0));
        // Id 9 was added at row 5 and sits at row 4 after remove(0), so the lookup by key must
        // have followed the shift.
        QVERIFY(m.removeKey(9));
        // Rows out of range, above or below, are refused with false.
        QVERIFY(!m.remove(99));
        QVERIFY(!m.setRow(-1, {{"nome", "x"}}));
        m.setRows({});
        QCOMPARE(m.rowCount(), 0);
        m.append(row(1, "Um"));
        QCOMPARE(m.rowCount(), 1);
    }

    // One changed row is one dataChanged for that row with the roles named, never a reset.
    void set_row_and_upsert_signal_one_row()
    {
        RowModel m;
        m.setKeyRole("id");
        m.setRows(rows(100));
        // The spies are created after the first fill, so the reset or inserts it may cause are not
        // counted.
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        QSignalSpy count(&m, &RowModel::countChanged);

        QVERIFY(m.setRow(40, {{"preco", 9.5}}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 40);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 40);
        const auto roles = changed.at(0).at(2).value<QList<int>>();
        // The signal must name "preco" alone, so that bindings on other roles of the row are not
        // evaluated again.
        QCOMPARE(roles, QList<int>{m.roleNames().key("preco")});
        QCOMPARE(value(m, 40, "preco").toDouble(), 9.5);
        QCOMPARE(value(m, 40, "nome").toString(), QStringLiteral("Produto 40")); // untouched

        QCOMPARE(m.upsert(row(41, "Quarenta e um", 2.0)), 41);
        QCOMPARE(changed.size(), 2);
        // Id 500 is absent, so the row goes after the existing 100, at index 100, with one insert
        // and one countChanged. The update of id 41 before it changed no count.
        QCOMPARE(m.upsert(row(500, "Novo")), 100);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(count.size(), 1);
        QCOMPARE(m.count(), 101);
        QCOMPARE(reset.size(), 0);
    }

    void keyed_lookup_data()
    {
        QTest::addColumn<QVariant>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("integer") << QVariant(7) << 7;
        // JavaScript and JSON numbers may arrive as doubles, so 7.0 has to find the integer id 7.
        QTest::newRow("real of an integer (JSON number)") << QVariant(7.0) << 7;
        QTest::newRow("long long") << QVariant(qlonglong(12)) << 12;
        QTest::newRow("text of the number") << QVariant(QStringLiteral("7")) << 7;
        QTest::newRow("absent") << QVariant(1234) << -1;
        // A null key must not be converted to 0, because 0 is the id of the first row and would be
        // found.
        QTest::newRow("null") << QVariant() << -1;
    }
    void keyed_lookup()
    {
        QFETCH(QVariant, key);
        QFETCH(int, expected);
        RowModel m;
        m.setKeyRole("id");
        m.setRows(rows(20));
        QCOMPARE(m.indexOfKey(key), expected);
    }

    // The key index follows removals, key changes and a later key role.
    void key_index_follows_changes()
    {
        RowModel m;
        m.setRows(rows(10));
        // The rows are already there when the key role is set, so setting it has to index them;
        // the switch to "id" below has to index them afresh.
        m.setKeyRole("nome");
        QCOMPARE(m.indexOfKey("Produto 4"), 4);
        m.setKeyRole("id");
        QCOMPARE(m.indexOfKey(4), 4);
        // Removing row 2 moves id 4 from row 4 to row 3, and id 2 can no longer be found.
        QVERIFY(m.remove(2));
        QCOMPARE(m.indexOfKey(4), 3);
        QCOMPARE(m.indexOfKey(2), -1);
        // Writing to the key role of a row moves its entry: 44 now leads to row 3 and the old key
        // 4 to nothing.
        QVERIFY(m.setRow(3, {{"id", 44}}));
        QCOMPARE(m.indexOfKey(44), 3);
        QCOMPARE(m.indexOfKey(4), -1);
        QVERIFY(m.removeKey(44));
        QCOMPARE(m.count(), 8);
        QCOMPARE(m.get(0).value("id").toInt(), 0);
        // Reading a row out of range gives an empty map.
        QCOMPARE(m.get(99), QVariantMap());
        QCOMPARE(m.rows().size(), 8);
    }

    // A ListView bound to 10,000 rows, scrolled down: changing one row keeps the view where it
    // was and shows the new value; an empty model that later gets rows shows their values.
    void list_view_keeps_position()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Pdv 1.0
            Window {
                id: root
                width: 400; height: 300; visible: true
                property alias view: view
                property RowModel model: RowModel { keyRole: "id" }
                ListView {
                    id: view
                    anchors.fill: parent
                    model: root.model
                    delegate: Text { required property string nome; width: 400; height: 20; text: nome }
                }
            })",
            QUrl());
        // Declared after the engine, so the QML objects are destroyed before the engine they
        // depend on.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* model = root->property("model").value<RowModel*>();
        auto* view = root->property("view").value<QQuickItem*>();
        QVERIFY(model && view);

        model->append(row(1, "Primeiro"));
        QTRY_COMPARE(view->property("count").toInt(), 1);
        QTRY_VERIFY(shows(view, QStringLiteral("Primeiro")));

        model->setRows(rows(10000));
        QTRY_COMPARE(view->property("count").toInt(), 10000);
        // Rows are 20 pixels high in a 300-pixel window, so about 15 fit from row 5000 on and the
        // edited rows 5001 and 5002 are on screen.
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, 5000), Q_ARG(int, 0)); // ListView.Beginning
        // Makes the view lay itself out now, so that the contentY read next is settled and not
        // changed by a pending layout.
        QMetaObject::invokeMethod(view, "forceLayout");
        const qreal y = view->property("contentY").toReal();
        // Proves that the view really scrolled; at the top, an unchanged position would say
        // nothing, since a reset also leads there.
        QVERIFY(y > 1000);

        QVERIFY(model->setRow(5001, {{"nome", "Alterado"}}));
        QCOMPARE(model->upsert(row(5002, "Também")), 5002);
        QMetaObject::invokeMethod(view, "forceLayout");
        QCOMPARE(view->property("contentY").toReal(), y);
        QTRY_VERIFY(shows(view, QStringLiteral("Alterado")));
        QVERIFY(shows(view, QStringLiteral("Também")));
    }
};

QTEST_MAIN(TestRowModel)
#include "test_row_model.moc"
