#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <memory>

// A worker thread's way to a GUI-thread object that may be destroyed while
// the worker still runs: the object cuts the link in its destructor, and a
// call through a cut link does nothing.
template <class T>
class WorkerLink
{
public:
    explicit WorkerLink(T *target)
        : target_(target)
    {
    }

    static std::shared_ptr<WorkerLink> create(T *target) { return std::make_shared<WorkerLink>(target); }

    void cut()
    {
        QMutexLocker lock(&mutex_);
        target_ = nullptr;
    }

    template <class Fn>
    bool call(Fn &&fn)
    {
        QMutexLocker lock(&mutex_);
        if (!target_)
            return false;
        fn(*target_);
        return true;
    }

private:
    QMutex mutex_;
    T *target_;
};
