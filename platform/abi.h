/*
 * Calling-convention and export macros for everything that crosses a module
 * boundary: the host's plugin interface, the sound library's functions and the
 * plugin's one exported symbol. This is the only place that spells them out.
 *
 *   QV_HOSTCALL   host interface functions and callbacks: the C convention.
 *   QV_SOUNDCALL  the sound library's FSOUND functions: __stdcall on 32-bit
 *                 Windows (exported there as _NAME@BYTES), plain C elsewhere.
 *   QV_EXPORT     marks the plugin's module descriptor for export.
 */
#ifndef QV_PLATFORM_ABI_H
#define QV_PLATFORM_ABI_H

#if defined(_WIN32)
#define QV_HOSTCALL __cdecl
#define QV_SOUNDCALL __stdcall
#define QV_EXPORT __declspec(dllexport)
#else
#define QV_HOSTCALL
#define QV_SOUNDCALL
#define QV_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define QV_EXTERN_C_BEGIN extern "C" {
#define QV_EXTERN_C_END }
#else
#define QV_EXTERN_C_BEGIN
#define QV_EXTERN_C_END
#endif

#endif
