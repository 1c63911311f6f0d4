// A stand-in for the product library that tells whether the system suits
// the ArPot: it always says yes.
#ifdef _WIN32
#define STAND_IN_EXPORT extern "C" __declspec(dllexport)
#else
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

STAND_IN_EXPORT int IsSystemSuitableForArPot() { return 1; }
