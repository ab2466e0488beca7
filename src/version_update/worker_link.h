#pragma once


#include <memory>
#include <mutex>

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
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = nullptr;
    }

    template <class Fn>
    bool call(Fn &&fn)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!target_)
            return false;
        fn(*target_);
        return true;
    }

private:
    std::mutex mutex_;
    T *target_;
};
