/* A Windows host that binds Tessaline at load time: built with the public
 * header (dllimport, cdecl) against the import library, it makes one call
 * that needs no device and prints its result. */
#include <stdio.h>

#include <tessaline.h>

int main(int argc, char **argv) {
    const char *cfg = argc > 1 ? argv[1] : "missing.ini";
    printf("result split_pkg_api %d\n", (int)split_pkg_api(cfg));
    return 0;
}
