/* The download engine's C interface, as exported by libnndown.so.
 *
 * A download call is synchronous: it fetches every URL of a list into a folder on the calling
 * thread and returns 1 (all complete), 0 (failure) or -199 (the task was stopped during the
 * call). Another thread can stop a running call by its task id (NN_Stop) or stop every call
 * (New_Stop). Progress reaches a window handle as WM_DOWN_PROGRESS messages. */
#ifndef MORVANE_DOWN_NN_DOWN_H
#define MORVANE_DOWN_NN_DOWN_H

#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__)
#define NN_API __attribute__((visibility("default")))
#else
#define NN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sent (never posted) while a download runs: wParam points to the file's FileJob, valid only
 * during the call; lParam is 999. */
#define WM_DOWN_PROGRESS 0x52C
#define NN_PROGRESS_RUNNING 999

/* Result of a download call whose task was stopped. */
#define NN_STOPPED (-199)

/* One file of a download call; also the progress record a window receives. Field order and
 * widths are fixed: windows read them. All fields are owned by the engine. */
typedef struct FileJob {
    int32_t kind;              /* 1 "morvane.7z", 2 "art.vpk", 3 "data.vpk", 0 any other name */
    int32_t status;            /* 1 while incomplete, 0 once complete */
    FILE* stream;              /* the temporary file while the transfer writes it */
    void* window;              /* the caller's window handle, or NULL */
    int32_t lastPercent;       /* percentage last printed */
    const char* tempPath;      /* the ".kv!" file being written */
    char url[260];             /* the transfer URL */
    int64_t resumeOffset;      /* length of the temporary file when the transfer began */
    int64_t bytesDone;         /* resume offset plus the bytes received so far */
    double remoteLength;       /* length the server reported, -1 when it gave none */
    uint32_t speedTick;        /* tick (ms) of the last speed sample */
    int64_t bytesAtSpeedTick;  /* bytesDone at the last speed sample */
    int64_t lastReportedBytes; /* bytesDone at the last window report */
    double speed;              /* bytes per millisecond over the last sample interval */
    int32_t* stopFlag;         /* the task's stop flag: non-zero means stop */
    const char* finalPath;     /* where the file lands once complete */
} FileJob;

/* The socket downloader's progress record (NN_Down_n1). While it runs it is sent with lParam
 * 999 and valid only during the call; its one final report is posted with lParam 0 and wParam
 * points to a copy the receiver owns and releases with free(). */
typedef struct ProgressInfo {
    int32_t running; /* 1 while the download reports to a window */
    int32_t percent; /* 0 to 100 */
    double speed;    /* bytes per millisecond over the last sample */
    int64_t downloaded;
    int64_t total;
    uint16_t hours; /* remaining time at the last sample */
    uint16_t minutes;
    uint16_t seconds;
    int32_t taskId;
} ProgressInfo;

/* Downloads every URL of `urls` into `folder`.
 * urls:   UTF-8 "https://" URLs, each line ended by "\r\n" (a single URL too); at most 64 lines,
 *         each under 2048 characters and naming a file (the text after its last "/").
 * folder: target folder, at most 259 characters; missing levels are created.
 * window: handle that receives WM_DOWN_PROGRESS, or NULL.
 * id:     task id for NN_Stop.  spare: ignored.
 * Files are written to "<name>.kv!" first and resumed from there by a later call; a final file
 * whose size matches the server's is not fetched again. */
NN_API int32_t NN_Down_nn(const char* urls, const char* folder, void* window, int32_t id, int32_t spare);

/* Downloads one file from several sources at once into `folder`.
 * urls:   UTF-8 "http://" or "ftp://" URLs of the same file, each line ended by "\r\n" (a single
 *         URL too), each under 1024 characters; the file name is the text after the last "/".
 *         Sources whose size differs from the first one's are dropped.
 * window: handle that receives WM_DOWN_PROGRESS (a ProgressInfo) every `period` ms, or NULL.
 * id:     task id for NN_Stop.
 * Every source fetches one range of the file; "<name>.dat" beside it records their progress so
 * that a later call resumes, and is deleted once the file is complete. Returns 1 when the file is
 * complete, 0 otherwise. */
NN_API int32_t NN_Down_n1(const char* urls, const char* folder, void* window, int32_t id, int32_t period);

/* Stops the first running call with this id and returns 1 once that call's run has ended;
 * 0 when no call has the id. */
NN_API int32_t NN_Stop(int32_t id);

/* Asks every running call to stop and returns 1 after 100 ms, without waiting for them. */
NN_API int32_t New_Stop(void);

/* A window handle for C callers: `callback` runs for every message sent to it, on the sending
 * thread, one call at a time; its result is the send's result. Posted messages run it on a
 * thread of the handle's own, in posting order. */
typedef intptr_t (*NN_WindowCallback)(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam);
NN_API void* NN_MakeCallbackWindow(NN_WindowCallback callback, void* context);

/* Frees a handle made by NN_MakeCallbackWindow after delivering its queued posts. No download
 * may still be using it. NULL is ignored. */
NN_API void NN_FreeCallbackWindow(void* window);

/* The library's diagnostics (its log lines and per-file percentages) are written nowhere until
 * the caller asks: the library never writes on the caller's standard output or error.
 * NN_SetDebugCallback: `callback` receives every line (UTF-8, without a line feed at the end
 * unless the text carries one) on the thread that wrote it, one call at a time; it must not call
 * into this library. NULL removes it.
 * NN_SetDebugFile: appends every line to the file at `path` (created with mode 0600, started
 * afresh as "<path>.1" past 4 MiB); NULL closes it. Returns 1, or 0 when the file cannot be opened.
 * Both may be used at once. */
typedef void (*NN_DebugCallback)(void* context, const char* line);
NN_API void NN_SetDebugCallback(NN_DebugCallback callback, void* context);
NN_API int32_t NN_SetDebugFile(const char* path);

/* One cap on the bytes every download call of the process receives together, in bytes per
 * second, held over any second (a burst above it lasts at most one second). It starts as the
 * MORVANE_MAX_RATE setting; NN_SetMaxRate replaces it for calls running and to come, 0 (or less)
 * taking it away. NN_MaxRate returns the cap, 0 when there is none. */
NN_API void NN_SetMaxRate(int64_t bytesPerSecond);
NN_API int64_t NN_MaxRate(void);

#ifdef __cplusplus
}
#endif

#endif
