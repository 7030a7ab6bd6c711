#include "dthreadpool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sched.h>

namespace {

// The pool whose worker the current thread is, if any.
thread_local const DThreadPool *t_workerOf = nullptr;

// The processors of the calling thread's affinity set; 0 when it cannot be
// had. The set may be larger than CPU_SETSIZE on big machines.
unsigned affinityCount()
{
    for (size_t cpus = CPU_SETSIZE; cpus <= (size_t(1) << 20); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        const int result = sched_getaffinity(0, bytes, set);
        const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (result == 0)
            return unsigned(count);
        if (error != EINVAL)
            return 0;
    }
    return 0;
}

// QUILLARY_THREADS as a cap: a whole number of 1 or more, else no cap (0).
unsigned threadCap()
{
    const char *text = std::getenv("QUILLARY_THREADS");
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n'))
        ++end;
    if (errno != 0 || !end || *end != '\0' || value < 1)
        return 0;
    return value > long(UINT_MAX) ? UINT_MAX : unsigned(value);
}

} // namespace

unsigned DThreadPool::processorCount()
{
    unsigned count = affinityCount();
    if (count == 0)
        count = std::thread::hardware_concurrency();
    if (const unsigned cap = threadCap(); cap != 0)
        count = std::min(count == 0 ? cap : count, cap);
    return std::max(1u, count);
}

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
