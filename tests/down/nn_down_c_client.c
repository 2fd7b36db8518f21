/* A C program that uses the engine only through nn_down.h and libnndown.so.
 * usage: nn_down_c_client [--debug-callback] [--debug-file PATH] URL FOLDER
 * Downloads URL into FOLDER with a callback window and prints one line:
 *   "result=R reports=N running=0|1 rising=0|1 first=B last=B length=L others=N"
 * With --debug-callback the library's debug lines come to a callback, and the line goes on with
 *   " debug=N entry=0|1 percent100=0|1" (lines seen, "NN_nn in --> id: 77" seen, a 100 % line seen). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "down/nn_down.h"

struct Seen {
    int reports;
    int allRunning;
    int rising;
    int64_t first;
    int64_t last;
    double length;
    int others;
};

static intptr_t OnMessage(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    struct Seen* seen = (struct Seen*)context;
    if (message != WM_DOWN_PROGRESS || wParam == 0) {
        seen->others++;
        return 0;
    }
    const FileJob* job = (const FileJob*)wParam;
    if (lParam != NN_PROGRESS_RUNNING) {
        seen->allRunning = 0;
    }
    if (seen->reports == 0) {
        seen->first = job->bytesDone;
    } else if (job->bytesDone < seen->last) {
        seen->rising = 0;
    }
    seen->last = job->bytesDone;
    seen->length = job->remoteLength;
    seen->reports++;
    return 0;
}

struct DebugSeen {
    int lines;
    int entry;
    int percent100;
};

static void OnDebugLine(void* context, const char* line) {
    struct DebugSeen* seen = (struct DebugSeen*)context;
    size_t n = strlen(line);
    seen->lines++;
    if (strstr(line, "NN_nn in --> id: 77") != NULL) {
        seen->entry = 1;
    }
    if (n >= 5 && strcmp(line + n - 5, ", 100") == 0) {
        seen->percent100 = 1;
    }
    if (n >= 6 && strcmp(line + n - 6, ", 100\n") == 0) {
        seen->percent100 = 1;
    }
}

int main(int argc, char** argv) {
    struct DebugSeen debug = {0, 0, 0};
    int withCallback = 0;
    while (argc > 3) {
        if (strcmp(argv[1], "--debug-callback") == 0) {
            withCallback = 1;
            NN_SetDebugCallback(OnDebugLine, &debug);
            argv++;
            argc--;
        } else if (strcmp(argv[1], "--debug-file") == 0 && argc > 4) {
            if (!NN_SetDebugFile(argv[2])) {
                return 4;
            }
            argv += 2;
            argc -= 2;
        } else {
            break;
        }
    }
    if (argc != 3) {
        fprintf(stderr, "usage: nn_down_c_client [--debug-callback] [--debug-file PATH] URL FOLDER\n");
        return 2;
    }
    char urls[2100];
    if (strlen(argv[1]) + 3 > sizeof urls) {
        return 2;
    }
    snprintf(urls, sizeof urls, "%s\r\n", argv[1]);
    struct Seen seen = {0, 1, 1, 0, 0, 0, 0};
    void* window = NN_MakeCallbackWindow(OnMessage, &seen);
    if (window == NULL) {
        return 3;
    }
    int32_t result = NN_Down_nn(urls, argv[2], window, 77, 500);
    NN_FreeCallbackWindow(window);
    NN_SetDebugCallback(NULL, NULL);
    NN_SetDebugFile(NULL);
    printf("result=%d reports=%d running=%d rising=%d first=%lld last=%lld length=%.0f others=%d", (int)result,
           seen.reports, seen.allRunning, seen.rising, (long long)seen.first, (long long)seen.last, seen.length,
           seen.others);
    if (withCallback) {
        printf(" debug=%d entry=%d percent100=%d", debug.lines, debug.entry, debug.percent100);
    }
    printf("\n");
    return result == 1 ? 0 : 1;
}
