// One row changed in a 10,000-row list shown by a real ListView scrolled to its middle: the
// baseline reassigns a plain QVariantList property (what a screen does without the row model),
// the figure changes one row of the RowModel. Prints the time per change (until the view has
// laid out again), the ratio, and whether the view kept its scroll position.
// Usage: bench_row_model [repetitions]
#include "core/row_model.h"
#include "startup/context_objects.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace pdv;

namespace {

constexpr int kRows = 10000;
// Row placed at the top of the view. The changed row is the next one, so it is on screen and its
// delegate has to be updated.
constexpr int kMiddle = 5000;

QVariantList make_rows()
{
    QVariantList out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        out.append(QVariantMap{{"id", i}, {"nome", QStringLiteral("Produto %1").arg(i)}, {"preco", i * 0.5}});
    return out;
}

// Both lists show the same text at the same row height, so they differ only in the model behind
// them. At 22 pixels a row, about 27 of the 10,000 rows fit in the window. The aliases let main
// find the two views.
const char* kQml = R"(
import QtQuick
import Pdv 1.0
Window {
    width: 800; height: 600; visible: true
    property var plain: []
    property RowModel rows: RowModel { keyRole: "id" }
    property alias plainView: plainView
    property alias modelView: modelView
    Row {
        anchors.fill: parent
        ListView {
            id: plainView
            width: 400; height: parent.height
            model: plain
            delegate: Text { required property var modelData; width: 400; height: 22; text: modelData.nome + " " + modelData.preco }
        }
        ListView {
            id: modelView
            width: 400; height: parent.height
            model: rows
            delegate: Text { required property string nome; required property double preco; width: 400; height: 22; text: nome + " " + preco }
        }
    }
})";

struct Result {
    double median_ms = 0;
    // Starts true and is cleared by the first repetition that moves the view.
    bool position_kept = true;
};

// Lays the view out now and then delivers queued events, so that leftovers of one step don't fall
// into the next timing.
void settle(QQuickItem* view)
{
    QMetaObject::invokeMethod(view, "forceLayout");
    QCoreApplication::processEvents();
}

// Times `change` together with the layout it causes, and compares contentY with the value noted
// after the first positioning. `reps` must be at least 1, or the median would index an empty
// vector.
template <class Change> Result measure(QQuickItem* view, int reps, Change change)
{
    // Mode 0 is ListView.Beginning: the row goes to the top edge.
    QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, kMiddle), Q_ARG(int, 0));
    settle(view);
    const qreal y = view->property("contentY").toReal();
    Result r;
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        QElapsedTimer t;
        t.start();
        change(i);
        QMetaObject::invokeMethod(view, "forceLayout");
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        // Outside the timing but ahead of the position check, so that a jump which arrives through
        // the event queue is noticed too.
        QCoreApplication::processEvents();
        if (view->property("contentY").toReal() != y)
            r.position_kept = false;
        // Back to the middle, so every repetition starts from the same place.
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, kMiddle), Q_ARG(int, 0));
        settle(view);
    }
    std::sort(times.begin(), times.end());
    r.median_ms = times[times.size() / 2];
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Text that isn't a number reads as 0 and is raised to 1, which keeps measure() within its
    // precondition.
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    // Has to come before the component is created, because the QML text imports Pdv and uses
    // RowModel.
    register_qml_types();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kQml, QUrl());
    // Declared after the engine and component, so it is destroyed before them. The view and model
    // pointers below belong to this object tree and aren't deleted here.
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto* plain_view = root->property("plainView").value<QQuickItem*>();
    auto* model_view = root->property("modelView").value<QQuickItem*>();
    auto* model = root->property("rows").value<RowModel*>();

    QVariantList plain = make_rows();
    root->setProperty("plain", plain);
    model->setRows(make_rows());
    settle(plain_view);
    settle(model_view);

    // The price differs at each repetition (1000, 1001, ...), so no assignment repeats the
    // previous value. Editing the list and handing it over whole are both part of the timed cost.
    const Result base = measure(plain_view, reps, [&](int i) {
        QVariantMap m = plain[kMiddle + 1].toMap();
        m["preco"] = 1000.0 + i;
        plain[kMiddle + 1] = m;
        root->setProperty("plain", plain);
    });
    const Result fig = measure(model_view, reps, [&](int i) { model->setRow(kMiddle + 1, {{"preco", 1000.0 + i}}); });

    std::printf("bench_row_model: one row changed at %d rows, ListView scrolled to row %d, median of %d\n", kRows,
        kMiddle, reps);
    std::printf("  baseline (QVariantList property reassigned): %8.3f ms, position %s\n", base.median_ms,
        base.position_kept ? "kept" : "lost (view jumps)");
    std::printf("  RowModel::setRow:                            %8.3f ms, position %s\n", fig.median_ms,
        fig.position_kept ? "kept" : "lost");
    std::printf("  ratio baseline/figure: %.1fx; goal under 1 ms with the position kept: %s\n",
        fig.median_ms > 0 ? base.median_ms / fig.median_ms : 0.0,
        fig.median_ms < 1.0 && fig.position_kept ? "met" : "NOT met");
    // Exit code 0 means the goal was met and 2 that it was missed; 1 is kept for QML that failed
    // to load.
    return fig.median_ms < 1.0 && fig.position_kept ? 0 : 2;
}
