#include "core/thread_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora {

namespace {
// A depth, not a flag: a nested batch runs inside an outer task, and leaving the inner one must
// not clear the mark.
thread_local int taskDepth = 0;

// Marks the running thread as inside a task while the task runs, on a worker or a caller.
struct InsideTask {
    InsideTask() { ++taskDepth; }
    ~InsideTask() { --taskDepth; }
};
} // namespace

struct ThreadPool::Batch::State {
    std::function<void(size_t)> task;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false}; // a task threw
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;          // under mutex; tasks skipped after a failure count as done
    std::exception_ptr error; // under mutex; the first a task threw
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // Runs tasks until none is left to take. An exception is kept for join, and the tasks nobody
    // has taken yet are given up, so none starts after it.
    void drain() {
        size_t ran = 0;
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            ++ran;
            if (stopped.load(std::memory_order_acquire)) continue; // taken just before the failure
            try {
                InsideTask inside;
                task(i);
            } catch (...) {
                fail(std::current_exception(), ran);
                return;
            }
        }
        finish(ran);
    }
    bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }

private:
    void finish(size_t ran) {
        if (ran == 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        done += ran;
        if (done == count) finished.notify_all();
    }

    void fail(std::exception_ptr thrown, size_t ran) {
        stopped.store(true, std::memory_order_release);
        const size_t taken = next.exchange(count);
        const size_t skipped = taken < count ? count - taken : 0;
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::move(thrown);
        done += ran + skipped;
        if (done == count) finished.notify_all();
    }
};

struct ThreadPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Batch::State>> queue; // batches with tasks left to take
    bool stopping = false;
    std::vector<std::thread> workers;

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            // Stopping alone does not end a worker; queued batches are drained first.
            if (queue.empty()) return; // stopping, nothing left
            std::shared_ptr<Batch::State> batch = queue.front();
            lock.unlock();
            batch->drain();
            lock.lock();
            // Whoever finds a batch exhausted takes it off the queue.
            if (!queue.empty() && queue.front() == batch && batch->exhausted()) queue.pop_front();
        }
    }
};

ThreadPool::ThreadPool(unsigned threads, ThreadStarter starter) : shared_(std::make_shared<Shared>()) {
    const unsigned wanted = threads > 1 ? threads - 1 : 0;
    // Reserved up front so that push_back cannot throw while holding a running thread, whose
    // destruction unjoined would end the process.
    shared_->workers.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            std::function<void()> body = [shared = shared_.get()] { shared->work(); };
            shared_->workers.push_back(starter ? starter(std::move(body)) : std::thread(std::move(body)));
        } catch (const std::system_error&) {
            break; // fewer threads, same results
        }
    }
    workers_ = unsigned(shared_->workers.size());
}

ThreadPool::~ThreadPool() {
    {
        // Set under the mutex, or a worker between testing the condition and going to sleep would
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    for (std::thread& worker : shared_->workers) {
        if (worker.joinable()) worker.join();
    }
}

bool ThreadPool::insideTask() { return taskDepth > 0; }

uint64_t ThreadPool::batchNanoseconds() const { return batchNanoseconds_.load(); }

ThreadPool::Batch::Batch(std::shared_ptr<State> state, ThreadPool* pool) : state_(std::move(state)), pool_(pool) {}
ThreadPool::Batch::Batch(Batch&& other) noexcept : state_(std::move(other.state_)), pool_(other.pool_) {}
ThreadPool::Batch::~Batch() {
    try {
        join();
    } catch (...) {
        // Only a batch left without a join gets here; its caller is already leaving.
    }
}

void ThreadPool::Batch::join() {
    if (!state_) return;
    state_->drain();
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->done == state_->count; });
    std::exception_ptr error = std::move(state_->error);
    lock.unlock();
    pool_->batchNanoseconds_ += uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - state_->started).count());
    state_.reset();
    if (error) std::rethrow_exception(error);
}

ThreadPool::Batch ThreadPool::start(size_t count, std::function<void(size_t)> task) {
    auto state = std::make_shared<Batch::State>();
    state->task = std::move(task);
    state->count = count;
    // A single task is handed out too: the caller may be busy with work of its own until join.
    if (count > 0 && workers_ > 0 && !insideTask()) {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->queue.push_back(state);
        }
        // The caller takes part in join, so two tasks need only one worker.
        if (count <= 2) {
            shared_->wake.notify_one();
        } else {
            shared_->wake.notify_all();
        }
    }
    return Batch(std::move(state), this);
}

void ThreadPool::run(size_t count, const std::function<void(size_t)>& task) { start(count, task).join(); }

} // namespace velmora
