// Linked without the glibc stand-ins: what the ABI check has to reject.
#include <pthread.h>

#include <string>

extern "C" __attribute__((visibility("default"))) int fixtureStart(pthread_t* thread,
                                                                   void* (*run)(void*)) {
    return pthread_create(thread, nullptr, run, nullptr);
}

extern "C" __attribute__((visibility("default"))) std::size_t fixtureLength(const char* text) {
    return std::string(text).size();
}
