// The allocator's own view of the heap, sampled inside a running service: loaded into it with
// LD_PRELOAD by bench/soak.sh, it starts one thread that appends a line to MALLOCSTATS_FILE every
// MALLOCSTATS_INTERVAL seconds (10 by default) until the process ends:
//
//   <unix time> glibc arenas=N system=B in-use=B free=B mmapped=B top=B
//   <unix time> jemalloc arenas=N allocated=B active=B resident=B mapped=B retained=B metadata=B dirty=B muzzy=B
//   <unix time> mimalloc rss=B commit=B peak-commit=B
//
// All sizes in bytes. glibc: system is what the arenas took from the kernel (sbrk and their
// heaps), in-use the allocated chunks in them, free what they hold unused (fragmentation and
// cached chunks), mmapped the large allocations made with mmap of their own, top the free end
// of the main arena that a trim could give back. jemalloc (when the service links it: its mallctl
// is found at run time): allocated is what the program holds, active its pages, resident and
// mapped as the allocator counts them, retained the address space it keeps without memory,
// metadata its own bookkeeping, dirty and muzzy the freed pages not yet given back and those
// given back lazily.
// mimalloc (found by its mi_process_info): the resident memory and the memory it has committed.
// MALLOCSTATS_XML=<file> also appends glibc's whole malloc_info report at each sample.
// MALLOCSTATS_PROGRAM=<name> samples only the program of that name (not a wrapper such as
// heaptrack's script, which hands LD_PRELOAD on to the service).
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using MallctlFn = int (*)(const char*, void*, size_t*, void*, size_t);
using MiProcessInfoFn = void (*)(size_t*, size_t*, size_t*, size_t*, size_t*, size_t*, size_t*, size_t*);

size_t jemallocValue(MallctlFn mallctl, const char* name) {
    size_t v = 0;
    size_t len = sizeof v;
    if (mallctl(name, &v, &len, nullptr, 0) != 0) return 0;
    return v;
}

// The number of arenas in malloc_info's report: one <heap nr="..."> each.
int glibcArenas(FILE* xml) {
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    if (!mem) return -1;
    malloc_info(0, mem);
    fclose(mem);
    int n = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++n;
    if (xml && text) {
        std::fprintf(xml, "<!-- %lld -->\n%s", static_cast<long long>(std::time(nullptr)), text);
        std::fflush(xml);
    }
    std::free(text);
    return n;
}

void sample(FILE* out, FILE* xml, MallctlFn mallctl, MiProcessInfoFn miInfo) {
    const long long now = static_cast<long long>(std::time(nullptr));
    if (miInfo) {
        size_t elapsed = 0, user = 0, sys = 0, rss = 0, peakRss = 0, commit = 0, peakCommit = 0, faults = 0;
        miInfo(&elapsed, &user, &sys, &rss, &peakRss, &commit, &peakCommit, &faults);
        std::fprintf(out, "%lld mimalloc rss=%zu commit=%zu peak-commit=%zu\n", now, rss, commit, peakCommit);
    } else if (mallctl) {
        uint64_t epoch = 1;
        size_t len = sizeof epoch;
        mallctl("epoch", &epoch, &len, &epoch, len);  // refreshes the statistics
        unsigned arenas = 0;
        size_t alen = sizeof arenas;
        mallctl("arenas.narenas", &arenas, &alen, nullptr, 0);
        // Dirty and muzzy pages of all arenas together (4096 is MALLCTL_ARENAS_ALL): freed pages that
        // the allocator has not yet given back, and given back lazily (still resident until the
        // kernel takes them).
        const size_t page = jemallocValue(mallctl, "arenas.page");
        std::fprintf(out,
                     "%lld jemalloc arenas=%u allocated=%zu active=%zu resident=%zu mapped=%zu retained=%zu "
                     "metadata=%zu dirty=%zu muzzy=%zu\n",
                     now, arenas, jemallocValue(mallctl, "stats.allocated"), jemallocValue(mallctl, "stats.active"),
                     jemallocValue(mallctl, "stats.resident"), jemallocValue(mallctl, "stats.mapped"),
                     jemallocValue(mallctl, "stats.retained"), jemallocValue(mallctl, "stats.metadata"),
                     jemallocValue(mallctl, "stats.arenas.4096.pdirty") * page,
                     jemallocValue(mallctl, "stats.arenas.4096.pmuzzy") * page);
    } else {
        const int arenas = glibcArenas(xml);
        const struct mallinfo2 m = mallinfo2();
        std::fprintf(out, "%lld glibc arenas=%d system=%zu in-use=%zu free=%zu mmapped=%zu top=%zu\n", now, arenas,
                     m.arena, m.uordblks, m.fordblks, m.hblkhd, m.keepcost);
    }
    std::fflush(out);
}

struct Job {
    FILE* out;
    FILE* xml;
    unsigned interval;
    MallctlFn mallctl;
    MiProcessInfoFn miInfo;
};

void* loop(void* p) {
    const Job job = *static_cast<Job*>(p);
    std::free(p);
    for (;;) {
        sample(job.out, job.xml, job.mallctl, job.miInfo);
        ::sleep(job.interval);
    }
    return nullptr;
}

__attribute__((constructor)) void start() {
    const char* path = std::getenv("MALLOCSTATS_FILE");
    if (!path || !*path) return;
    if (const char* only = std::getenv("MALLOCSTATS_PROGRAM");
        only && *only && std::strcmp(only, program_invocation_short_name) != 0) {
        return;
    }
    FILE* out = std::fopen(path, "a");
    if (!out) return;
    FILE* xml = nullptr;
    if (const char* x = std::getenv("MALLOCSTATS_XML"); x && *x) xml = std::fopen(x, "a");
    unsigned interval = 10;
    if (const char* s = std::getenv("MALLOCSTATS_INTERVAL")) {
        const long v = std::strtol(s, nullptr, 10);
        if (v > 0) interval = static_cast<unsigned>(v);
    }
    auto* job = static_cast<Job*>(std::malloc(sizeof(Job)));
    if (!job) return;
    *job = Job{out, xml, interval, reinterpret_cast<MallctlFn>(::dlsym(RTLD_DEFAULT, "mallctl")),
               reinterpret_cast<MiProcessInfoFn>(::dlsym(RTLD_DEFAULT, "mi_process_info"))};
    pthread_t t;
    if (pthread_create(&t, nullptr, loop, job) != 0) {
        std::free(job);
        return;
    }
    pthread_detach(t);
}

}  // namespace
