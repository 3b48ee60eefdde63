// The DLL's entry routine: loading and unloading Tessaline run nothing of the
// system, they only report success.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
