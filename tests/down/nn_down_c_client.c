/* A C program that uses the engine only through nn_down.h and libnndown.so.
 * usage: nn_down_c_client URL FOLDER
 * Downloads URL into FOLDER with a callback window and prints one line:
 *   "result=R reports=N running=0|1 rising=0|1 first=B last=B length=L" */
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

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: nn_down_c_client URL FOLDER\n");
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
    printf("result=%d reports=%d running=%d rising=%d first=%lld last=%lld length=%.0f others=%d\n", (int)result,
           seen.reports, seen.allRunning, seen.rising, (long long)seen.first, (long long)seen.last, seen.length,
           seen.others);
    return result == 1 ? 0 : 1;
}
