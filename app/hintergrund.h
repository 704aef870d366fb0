#pragma once

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>

// The model's short background work waits on the network, on files and on
// tools, hardly on the processor; a pool the size of the processor count
// would let one silent dashboard hold back a list load or a card scan on a
// machine with two cores.
inline constexpr int HINTERGRUND_FAEDEN = 8;

// Runs `arbeit` on the shared worker pool.
template <typename F> void imHintergrund(F arbeit) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    if (pool.maxThreadCount() < HINTERGRUND_FAEDEN) pool.setMaxThreadCount(HINTERGRUND_FAEDEN);
    pool.start(std::move(arbeit));
}

// Queues `block` on the main thread. The application, not the model, is the
// receiver: a model gone meanwhile is seen through the block's QPointer.
template <typename F> void aufHauptfaden(F block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}
