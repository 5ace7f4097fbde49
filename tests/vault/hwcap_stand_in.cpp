// The fixture device's hardware-capability word in place of this machine's, for every call in the
// executable that links this file: the vault's current key depends on it, and the known answers
// of vault_vectors.h were computed for the device's word. Other auxiliary-vector entries are the
// real ones. It is the only definition of getauxval() in such an executable.
#include <dlfcn.h>
#include <sys/auxv.h>

#include "vault_vectors.h"

extern "C" unsigned long getauxval(unsigned long type) noexcept
{
    if (type == AT_HWCAP)
        return kHwcap;
    using Real = unsigned long (*)(unsigned long);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getauxval"));
    return real(type);
}
