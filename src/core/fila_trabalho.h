// One worker thread that runs queued jobs one at a time, in the order queued, so long or blocking
// work (an announcement to the terminals, a backup) leaves the GUI thread free. The destructor
// runs what is still queued, then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pdv {

class FilaTrabalho {
public:
    // `contexto` starts the console line of a job that throws.
    explicit FilaTrabalho(std::string contexto);
    ~FilaTrabalho();
    FilaTrabalho(const FilaTrabalho&) = delete;
    FilaTrabalho& operator=(const FilaTrabalho&) = delete;

    void enfileirar(std::function<void()> job);
    // True while a job runs or waits.
    bool ocupada() const;
    // Blocks until every job queued so far has run (tests and shutdown).
    void aguardar();

private:
    void loop();

    std::string contexto_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> jobs_;
    bool running_job_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace pdv
