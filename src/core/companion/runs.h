// Work split into runs of slots done on worker threads and handed on in run order: the
// one way a companion runs in parallel, and how many workers it runs (--jobs).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quarnel::companion {

// The most workers --jobs takes.
constexpr int jobs_max = 256;

// The default number of workers: the processors this process may run on (its CPU
// affinity), at most 8; 1 where that cannot be read.
int default_jobs();

// Reads a --jobs value: a whole number from 1 to jobs_max. False for anything else.
bool parse_jobs(const char* text, int& jobs);

// Runs work(k, r) for every run k from 0 to runs - 1 on `jobs` worker threads and then
// emit(k, r) on the calling thread, in the order of k, each with the Result its work
// filled. At most `window` runs (at least 1) are taken and not yet emitted at a time,
// so that at most that many Results are held; a Result is used again for later runs,
// and work must set it whole (clear what a run before left). Work runs on worker
// threads and must touch nothing shared that is not read-only; emit alone writes.
//
// Work that throws for run k: the runs before k are still done and emitted, then the
// exception is rethrown on the calling thread, as a loop over the runs would. Emit
// that throws stops the handing out of runs. In every case each worker is joined
// before ordered_runs returns or throws.
template <class Result, class Work, class Emit>
void ordered_runs(std::int64_t runs, int jobs, std::size_t window, Work&& work, Emit&& emit) {
  if (runs <= 0) return;
  if (window == 0) window = 1;
  struct cell {
    Result r{};
    bool ready = false;
    std::exception_ptr failed;
  };
  std::vector<cell> ring(window);
  std::mutex m;
  std::condition_variable done, room;
  std::int64_t next = 0;        // the next run to hand out
  std::int64_t emitted = 0;     // runs emitted so far
  std::int64_t stop_at = runs;  // no run from here on is handed out

  auto worker = [&] {
    for (;;) {
      std::int64_t k;
      {
        std::unique_lock<std::mutex> lock(m);
        room.wait(lock, [&] {
          return next >= stop_at || next < emitted + static_cast<std::int64_t>(window);
        });
        if (next >= stop_at) return;
        k = next++;
      }
      cell& c = ring[static_cast<std::size_t>(k % static_cast<std::int64_t>(window))];
      std::exception_ptr failed;
      try {
        work(k, c.r);
      } catch (...) {
        failed = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(m);
        c.failed = failed;
        c.ready = true;
        if (failed && k + 1 < stop_at) stop_at = k + 1;
      }
      done.notify_all();
      if (failed) room.notify_all();
    }
  };

  std::vector<std::thread> threads;
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      stop_at = next;
    }
    room.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  };
  try {
    const int n = jobs < 1 ? 1 : jobs;
    threads.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) threads.emplace_back(worker);
    for (std::int64_t k = 0; k < runs; ++k) {
      cell& c = ring[static_cast<std::size_t>(k % static_cast<std::int64_t>(window))];
      {
        std::unique_lock<std::mutex> lock(m);
        done.wait(lock, [&] { return c.ready; });
      }
      if (c.failed) std::rethrow_exception(c.failed);
      emit(k, c.r);
      {
        std::lock_guard<std::mutex> lock(m);
        c.ready = false;
        ++emitted;
      }
      room.notify_one();  // room for one more run: one worker need wake
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace quarnel::companion
