// SIGCHLD with SA_NOCLDWAIT would reap a child before it can be waited for: the run-and-wait
// operations lift the flag for the duration of the call and set it again afterwards.
#pragma once

#include <signal.h>

namespace vlibc {
class SigchldWaitable {
  public:
    SigchldWaitable()
    {
        struct sigaction sa {};
        if (sigaction(SIGCHLD, nullptr, &sa) == 0 && (sa.sa_flags & SA_NOCLDWAIT)) {
            sa.sa_flags &= ~SA_NOCLDWAIT;
            m_fLifted = sigaction(SIGCHLD, &sa, nullptr) == 0;
        }
    }
    ~SigchldWaitable()
    {
        struct sigaction sa {};
        if (m_fLifted && sigaction(SIGCHLD, nullptr, &sa) == 0) {
            sa.sa_flags |= SA_NOCLDWAIT;
            sigaction(SIGCHLD, &sa, nullptr);
        }
    }
    SigchldWaitable(const SigchldWaitable &) = delete;
    SigchldWaitable &operator=(const SigchldWaitable &) = delete;

  private:
    bool m_fLifted = false;
};
} // namespace vlibc
