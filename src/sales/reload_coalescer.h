// Coalesces reloads of one list: while a fetch is in flight, further requests only mark that one
// more fetch is due when it ends, so a burst of events costs one fetch (and at most one more).
#pragma once

#include <mutex>

namespace pdv {

class ReloadCoalescer {
public:
    // True: start a fetch now. False: one is in flight; another follows when it ends.
    bool pedir()
    {
        std::lock_guard<std::mutex> l(m_);
        if (em_andamento_) {
            de_novo_ = true;
            return false;
        }
        em_andamento_ = true;
        return true;
    }
    // The fetch in flight ended (whatever its reply). True: start the one that was asked for
    // meanwhile now (it counts as in flight).
    bool concluido()
    {
        std::lock_guard<std::mutex> l(m_);
        if (de_novo_) {
            de_novo_ = false;
            return true;
        }
        em_andamento_ = false;
        return false;
    }
    bool em_andamento() const
    {
        std::lock_guard<std::mutex> l(m_);
        return em_andamento_;
    }

private:
    mutable std::mutex m_;
    bool em_andamento_ = false;
    bool de_novo_ = false;
};

} // namespace pdv
