#include "dthreadpool.h"

#include <algorithm>

namespace {

// The pool whose worker the current thread is, if any.
thread_local const DThreadPool *t_workerOf = nullptr;

unsigned processorCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

DThreadPool &DThreadPool::shared()
{
    static DThreadPool pool;
    return pool;
}

DThreadPool::DThreadPool(unsigned workers)
{
    start(workers);
}

DThreadPool::~DThreadPool()
{
    stop();
}

void DThreadPool::start(unsigned workers)
{
    m_workers = workers == 0 ? processorCount() : workers;
    m_stopping = false;
    // The calling thread is one of the workers: it takes part in forEach.
    for (unsigned i = 1; i < m_workers; ++i)
        m_threads.emplace_back([this] { workerLoop(); });
}

void DThreadPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    m_threads.clear();
}

void DThreadPool::setWorkerCount(unsigned workers)
{
    static std::mutex reconfiguring;
    std::lock_guard one(reconfiguring);
    const unsigned wanted = workers == 0 ? processorCount() : workers;
    if (wanted == workerCount())
        return;
    // Queued jobs are still run by the old workers before they leave.
    stop();
    std::lock_guard lock(m_mutex);
    start(wanted);
}

unsigned DThreadPool::workerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_workers;
}

unsigned DThreadPool::parallelism() const
{
    return t_workerOf == this ? 1 : workerCount();
}

void DThreadPool::workerLoop()
{
    t_workerOf = this;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        runJob(std::move(job));
    }
}

// The task is gone before its group hears of it: once the group's waiter
// returns, nothing the task refers to may be touched, not even to destroy it.
void DThreadPool::runJob(Job job)
{
    Group *group = job.group;
    {
        std::function<void()> task = std::move(job.task);
        task();
    }
    finish(group);
}

void DThreadPool::finish(Group *group)
{
    std::lock_guard lock(group->m_mutex);
    if (group->m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
        group->m_done.notify_all();
}

bool DThreadPool::runOneOf(Group *group)
{
    Job job;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_queue.begin(), m_queue.end(), [group](const Job &j) { return j.group == group; });
        if (it == m_queue.end())
            return false;
        job = std::move(*it);
        m_queue.erase(it);
    }
    runJob(std::move(job));
    return true;
}

void DThreadPool::Group::run(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending.fetch_add(1, std::memory_order_relaxed);
    }
    if (m_pool.parallelism() <= 1) {
        task();
        finish(this);
        return;
    }
    {
        std::lock_guard lock(m_pool.m_mutex);
        m_pool.m_queue.push_back({this, std::move(task)});
    }
    m_pool.m_wake.notify_one();
}

void DThreadPool::Group::wait()
{
    while (m_pool.runOneOf(this)) {
    }
    // The count is atomic as well as guarded, so what the tasks wrote is
    // seen here however the wait ends (tools that follow only the memory
    // order see it too).
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending.load(std::memory_order_acquire) == 0; });
}

void DThreadPool::forEach(size_t count, const std::function<void(size_t)> &fn)
{
    if (count <= 1 || parallelism() <= 1) {
        for (size_t i = 0; i < count; ++i)
            fn(i);
        return;
    }
    Group group(*this);
    for (size_t i = 1; i < count; ++i)
        group.run([&fn, i] { fn(i); });
    fn(0);
    group.wait();
}

void DThreadPool::forRanges(size_t total, size_t grain, const std::function<void(size_t, size_t)> &fn)
{
    const size_t parts = std::clamp<size_t>(total / std::max<size_t>(grain, 1), 1, parallelism());
    forEach(parts, [&](size_t k) { fn(total * k / parts, total * (k + 1) / parts); });
}
