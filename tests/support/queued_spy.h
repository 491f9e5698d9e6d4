// A signal spy for signals emitted on another thread. QSignalSpy records on the emitting thread,
// so reading it on the test thread while a worker emits is a data race; this one records through
// a queued connection, on the thread it lives in, so its list changes only while that thread
// runs its event loop (QTRY_*, qWaitFor).
#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <type_traits>

namespace pdv::test {

class QueuedSpy : public QObject {
public:
    template <class Sender, class... Args> QueuedSpy(const Sender* sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(
            sender, signal, this,
            [this](Args... args) { calls_.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...}); },
            Qt::QueuedConnection);
    }

    qsizetype count() const { return calls_.size(); }
    qsizetype size() const { return calls_.size(); }
    bool isEmpty() const { return calls_.isEmpty(); }
    const QVariantList& at(qsizetype i) const { return calls_.at(i); }
    const QVariantList& first() const { return calls_.first(); }
    const QVariantList& last() const { return calls_.last(); }

private:
    QList<QVariantList> calls_;
};

} // namespace pdv::test
