#pragma once

#include <QCoreApplication>
#include <QThreadPool>
#include <utility>

// Runs `arbeit` on the shared worker pool, which the model has widened when
// it was made.
template <typename F> void imHintergrund(F arbeit) {
    QThreadPool::globalInstance()->start(std::move(arbeit));
}

// Queues `block` on the main thread. The application, not the model, is the
// receiver: a model gone meanwhile is seen through the block's QPointer.
template <typename F> void aufHauptfaden(F block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}
