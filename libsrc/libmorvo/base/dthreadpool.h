// The image library's one pool of worker threads, shared by everything in
// the library that splits heavy work: stack loads, resampling, pyramids,
// table conversion. The viewer's band rendering does not use it: it keeps
// its own render threads (src/viewer/wvrender.h), woken all at once for each
// render to take chunks of rows: a screen-sized render of a few milliseconds
// measured faster that way than with the same chunks taken by this pool's
// workers (one queued task each, a wake-up a task).
//
// Sized by processorCount() unless told otherwise. With one worker every
// routine takes its single-threaded path on the calling thread, so results
// never depend on the setting; split work is arranged so that they do not
// depend on it either.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DThreadPool {
public:
    // The library's pool.
    static DThreadPool &shared();

    // The processors this process may run on (its CPU affinity set, as
    // taskset, cgroup cpusets and containers give it), at most the value of
    // the environment variable QUILLARY_THREADS when that is a whole number
    // of 1 or more. At least 1. Everything in the program that sizes threads
    // by the processor count asks here.
    static unsigned processorCount();

    explicit DThreadPool(unsigned workers = 0);
    ~DThreadPool();
    DThreadPool(const DThreadPool &) = delete;
    DThreadPool &operator=(const DThreadPool &) = delete;

    // 0 means processorCount(). Waits for the running work to finish
    // before the workers change.
    void setWorkerCount(unsigned workers);
    unsigned workerCount() const;
    // The number of ways work on the calling thread should be split: 1 on a
    // worker of this pool (its work is already one part) or with one worker.
    unsigned parallelism() const;

    // Runs fn(0) .. fn(count - 1), spread over the workers and the calling
    // thread, and returns once every call has returned. Calls from a worker
    // of the pool run on that thread, in order.
    void forEach(size_t count, const std::function<void(size_t)> &fn);
    // fn(begin, end) over consecutive ranges of [0, total) about `grain`
    // long or longer, no more of them than the workers.
    void forRanges(size_t total, size_t grain, const std::function<void(size_t, size_t)> &fn);

    // Tasks started together and waited for together.
    class Group {
    public:
        explicit Group(DThreadPool &pool) : m_pool(pool) {}
        ~Group() { wait(); }
        Group(const Group &) = delete;
        Group &operator=(const Group &) = delete;
        void run(std::function<void()> task);
        // Returns once every task has ended; tasks not yet started run here.
        void wait();

    private:
        friend class DThreadPool;
        DThreadPool &m_pool;
        std::mutex m_mutex;
        std::condition_variable m_done;
        std::atomic<size_t> m_pending{0};
    };

private:
    struct Job {
        Group *group;
        std::function<void()> task;
    };
    void start(unsigned workers);
    void stop();
    void workerLoop();
    bool runOneOf(Group *group);
    static void runJob(Job job);
    static void finish(Group *group);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::vector<std::thread> m_threads;
    unsigned m_workers = 1;
    bool m_stopping = false;
};
