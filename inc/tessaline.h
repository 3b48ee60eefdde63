/* Tessaline: the firmware download actions of Quillo for host programs.
 *
 * Each call is one complete action on the calling thread: it loads its own
 * INI configuration file, opens and closes the serial port itself, logs its
 * lines on standard output and returns 0 for success or -1 for failure (the
 * log says why). Nothing is kept from one call to the next but the debug
 * switch, which a burn, erase or read-memory call sets from its file.
 *
 * Calls on different serial devices run at once, each on its own thread
 * with its own port. Calls on one device never overlap: a call made while
 * another is using that device waits until that one has returned, whatever
 * name each was given for it (on Linux /dev/serial/by-id/... and the
 * /dev/ttyUSB0 it leads to are one device; on Windows COM7 and com7).
 * Package splits wait for each other. Text parameters are NUL-terminated; a null or
 * over-long text (port and paths 255 characters, image type 9) is refused
 * with an ERROR line and -1. Flag parameters count in their low 8 bits.
 *
 * Every call can also describe itself as events, one JSON object each (the
 * stream of QUILLO_EVENTS, doc/events.schema.json): to the file that the
 * environment variable QUILLO_EVENTS names when the first call is made (each
 * event appended as one whole line), and to the callback set with
 * set_event_callback_api.
 */
#ifndef TESSALINE_H
#define TESSALINE_H

#include <stdint.h>

#if defined(_WIN32)
#define TESSALINE_CALL __cdecl
#if defined(TESSALINE_BUILD)
#define TESSALINE_API __declspec(dllexport)
#else
#define TESSALINE_API __declspec(dllimport)
#endif
#else
#define TESSALINE_CALL
#define TESSALINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one event of a call: json_line is one JSON object without a line
 * end, NUL-terminated, valid only until the callback returns. */
typedef void(TESSALINE_CALL *tessaline_event_fn)(const char *json_line, void *user);

/* Burns the image of type imageType (BL, AP, CP or FF, any case) that the
 * configuration names. skip != 0: the agent boot already runs; reset == 1:
 * reset the device after the burn. */
TESSALINE_API int32_t TESSALINE_CALL download_api(const char *port, const char *cfgFile, const char *imageType,
                                                  unsigned char skip, unsigned char reset);

/* Erases len bytes from addr. eraseType is a digit character: '1' (0x31)
 * erases the range at once, '0' or any other byte in 64 KiB blocks. */
TESSALINE_API int32_t TESSALINE_CALL erase_api(const char *port, const char *cfgFile, uint32_t addr, uint32_t len,
                                               unsigned char eraseType, unsigned char skip);

/* Reads len bytes of device memory from addr into the file at path. */
TESSALINE_API int32_t TESSALINE_CALL readmem_api(const char *port, const char *cfgFile, uint32_t addr, uint32_t len,
                                                 const char *path, unsigned char skip);

/* Splits the three-image package that the configuration names into the
 * configured bootloader, system and cp_system paths. */
TESSALINE_API int32_t TESSALINE_CALL split_pkg_api(const char *cfgFile);

/* Erases the named areas of the configured flash layout: each flag that is
 * exactly 1 selects its area (all three: the whole flashes). */
TESSALINE_API int32_t TESSALINE_CALL erase_list_api(const char *port, const char *cfgFile, unsigned char all,
                                                    unsigned char nvm, unsigned char cal);

/* Burns BL, AP, CP and FF, each whose flag is exactly 1, in that order, with
 * one agent download; reset == 1 resets the device after the last one. */
TESSALINE_API int32_t TESSALINE_CALL download_list_api(const char *port, const char *cfgFile, unsigned char skip,
                                                       unsigned char reset, unsigned char bl, unsigned char ap,
                                                       unsigned char cp, unsigned char ff);

/* Sets the callback that receives the events of every call begun from now on
 * (NULL: none), with `user` handed back to it unchanged. A call's callback is
 * the one set when the call began. It is called on the thread that made the
 * call, while the call runs (start, each stage, progress at most every 100 ms
 * per stage plus the last, the result just before the call returns), and
 * holds up the call while it runs. It must not call into this library: the
 * call that runs it holds its device, and a call on that device would wait
 * for it for ever. */
TESSALINE_API void TESSALINE_CALL set_event_callback_api(tessaline_event_fn callback, void *user);

#ifdef __cplusplus
}
#endif

#endif /* TESSALINE_H */
