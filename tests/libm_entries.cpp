// libm-entries: prints, for sin and cos, the offset in its library of the function the dynamic
// linker bound the name to. glibc picks one of several variants of each by the processor's
// features (and its CPU tunables), so two processes bound to different variants print
// different offsets. Offsets, not addresses, because the library loads at a random address.

#include <cstdio>
#include <dlfcn.h>
#include <initializer_list>

int main() {
    void* library = dlopen("libm.so.6", RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "libm-entries: %s\n", dlerror());
        return 1;
    }
    for (const char* name : {"sin", "cos"}) {
        void* entry = dlsym(library, name);
        Dl_info info{};
        if (entry == nullptr || dladdr(entry, &info) == 0) {
            std::fprintf(stderr, "libm-entries: %s not found\n", name);
            return 1;
        }
        std::printf("%s %td\n", name,
                    static_cast<char*>(entry) - static_cast<char*>(info.dli_fbase));
    }
    return 0;
}
