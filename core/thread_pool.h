#pragma once
// One pool of threads for the whole process, shared by every instance and every pass. A caller
// hands over a batch of tasks, takes part in them itself and returns when all have run; several
// callers at once share the same threads instead of each starting its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace velmora {

class ThreadPool {
public:
    // Starts one worker. Injectable so tests can make the platform refuse a thread.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // threads counts the calling thread: threads - 1 workers are started. A worker that cannot
    // be started is left out; the pool then runs on fewer threads, down to the caller alone.
    explicit ThreadPool(unsigned threads, ThreadStarter starter = {});
    ~ThreadPool(); // joins every worker
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process's pool, made on first use and sized to the hardware.
    static ThreadPool& shared();

    // Logical processors the system runs this process on, at least 1.
    static unsigned logicalProcessors();

    // Threads that take part in a batch: the workers that started, and the caller.
    unsigned threads() const { return workers_ + 1; }

    // A batch in flight: tasks 0 .. count - 1, each run once, taken one at a time by whichever
    // thread is free. The caller may do its own work between start and join (polling the host,
    // say); join runs the tasks nobody has taken yet on the calling thread, then waits for the
    // rest. A task that throws stops the batch: no task of it starts after that, and join rethrows
    // the first exception once every task already started has finished. The destructor joins
    // too, but drops such an exception: call join to see it.
    class Batch {
    public:
        Batch(Batch&&) noexcept;
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        Batch& operator=(Batch&&) = delete;

        void join();

    private:
        friend class ThreadPool;
        struct State;
        Batch(std::shared_ptr<State> state, ThreadPool* pool);
        std::shared_ptr<State> state_;
        ThreadPool* pool_;
    };

    // From inside a task of this pool (a nested call) nothing is handed to the workers: the
    // batch then runs entirely in join, on the calling thread, so a task waiting for a nested
    // batch cannot wait on threads that are all waiting too.
    Batch start(size_t count, std::function<void(size_t)> task);

    // start and join in one; rethrows the first exception a task threw.
    void run(size_t count, const std::function<void(size_t)>& task);

    // True on any thread while it runs a task of some pool.
    static bool insideTask();

    // Wall time, summed over batches, from each start to its join returning: what a benchmark
    // on a one-thread pool subtracts from the whole to find the part that never runs in parallel.
    uint64_t batchNanoseconds() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    unsigned workers_ = 0;
    std::atomic<uint64_t> batchNanoseconds_{0};
};

} // namespace velmora
