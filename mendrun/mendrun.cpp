// Entry of the system-update command; the modes arrive with their phases.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "mendrun: not built yet\n");
    return 1;
}
