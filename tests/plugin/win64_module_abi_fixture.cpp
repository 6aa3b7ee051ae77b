// Linked the ordinary MinGW way: what the Win64 ABI check has to reject.
#include <string>
#include <thread>

extern "C" __declspec(dllexport) std::size_t fixtureLength(const char* text) {
    std::size_t n = 0;
    std::thread([&] { n = std::string(text).size(); }).join();
    return n;
}
