#pragma once
// The host's async runtime: a few worker threads for async commands and a separate, larger pool for
// blocking work (captures, encoding, file and network I/O) so that blocking jobs never starve the
// workers. Both are standalone Asio thread pools.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace runtime {

class Runtime {
public:
    Runtime(unsigned workers, unsigned blocking_threads);
    ~Runtime();  // joins both pools
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` as an async task on a worker thread.
    void spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

    // Runs `job` on the blocking pool; the future carries its value or its exception.
    template <typename F>
    auto blocking(F job) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(job));
        auto result = packaged->get_future();
        asio::post(blocking_, [packaged] { (*packaged)(); });
        return result;
    }

    // Stops accepting work and waits for running jobs (shutdown).
    void join();

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

// The process-wide runtime, created on first use.
Runtime& global();

}  // namespace runtime
