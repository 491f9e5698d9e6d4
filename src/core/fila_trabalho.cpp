/*
 * Runs jobs in order on a worker thread that the first enfileirar starts. The mutex guards the
 * queue and both flags, but is released while a job runs, so a job may queue another.
 */
#include "core/fila_trabalho.h"

#include "core/guard.h"

namespace pdv {

FilaTrabalho::FilaTrabalho(std::string contexto)
    : contexto_(std::move(contexto))
{
}

FilaTrabalho::~FilaTrabalho()
{
    {
        std::lock_guard<std::mutex> l(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void FilaTrabalho::enfileirar(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> l(mutex_);
        jobs_.push_back(std::move(job));
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
    }
    cv_.notify_one();
}

bool FilaTrabalho::ocupada() const
{
    std::lock_guard<std::mutex> l(mutex_);
    return running_job_ || !jobs_.empty();
}

void FilaTrabalho::aguardar()
{
    std::unique_lock<std::mutex> l(mutex_);
    // Must not be called from a job: running_job_ stays true until that job returns.
    idle_cv_.wait(l, [this] { return !running_job_ && jobs_.empty(); });
}

void FilaTrabalho::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> l(mutex_);
            cv_.wait(l, [this] { return stop_ || !jobs_.empty(); });
            // Checking the queue, not stop_, lets the destructor's join wait for the remaining
            // jobs.
            if (jobs_.empty()) // stop_ and nothing left
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set under the lock that removed the job, so ocupada() never sees a gap.
            running_job_ = true;
        }
        guarded(contexto_, job);
        {
            std::lock_guard<std::mutex> l(mutex_);
            running_job_ = false;
        }
        idle_cv_.notify_all();
    }
}

} // namespace pdv
