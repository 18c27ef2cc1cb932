// The yardstick for whole scans: a minimal walker that finds the node_modules folders under a
// root the way a scan does (".git" pruned, nothing below a found node_modules searched), then
// sizes each found folder (apparent bytes of its regular files, every hard link counted, links
// not followed), with raw openat + getdents64 + fstatat and nothing else: no events, no JSON,
// no project details. What it costs is about what the kernel and the disk allow.
//
//   walker [-t THREADS] ROOT
//
// Prints "BYTES<TAB>FOLDER" per found folder on standard output and the phases' times on
// standard error. With THREADS > 1 the directories are shared among the threads: a thread
// walks depth-first on its own and hands a subfolder to the others only while one of them is
// idle, so when the disk is the limit up to THREADS requests are in flight.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { kBuf = 32768 };

typedef struct {
    char* path;  // whole path of the folder to walk
    int folder;  // index of the found folder being sized; -1 while finding
} Item;

static struct {
    pthread_mutex_t mu;
    pthread_cond_t cv;
    Item* items;
    size_t count, cap;
    int idle, threads;
    int done;
} pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0, 0, 0};

static struct {
    pthread_mutex_t mu;
    char** paths;
    size_t count, cap;
} found = {PTHREAD_MUTEX_INITIALIZER, NULL, 0, 0};

static _Atomic uint64_t* sizes;

static void die(const char* what) {
    perror(what);
    exit(1);
}

static void* xrealloc(void* p, size_t n) {
    p = realloc(p, n);
    if (!p) die("realloc");
    return p;
}

static char* join(const char* dir, const char* name) {
    const size_t a = strlen(dir), b = strlen(name);
    char* p = xrealloc(NULL, a + b + 2);
    memcpy(p, dir, a);
    size_t i = a;
    if (i == 0 || p[i - 1] != '/') p[i++] = '/';
    memcpy(p + i, name, b + 1);
    return p;
}

// Called with pool.mu held.
static void push_locked(char* path, int folder) {
    if (pool.count == pool.cap) {
        pool.cap = pool.cap ? pool.cap * 2 : 256;
        pool.items = xrealloc(pool.items, pool.cap * sizeof(Item));
    }
    pool.items[pool.count++] = (Item){path, folder};
    pthread_cond_signal(&pool.cv);
}

static int others_idle(void) {
    // A racy read is enough: it only decides whether a folder is handed over or kept.
    return __atomic_load_n(&pool.idle, __ATOMIC_RELAXED) > 0;
}

static void record(const char* path) {
    pthread_mutex_lock(&found.mu);
    if (found.count == found.cap) {
        found.cap = found.cap ? found.cap * 2 : 64;
        found.paths = xrealloc(found.paths, found.cap * sizeof(char*));
    }
    found.paths[found.count++] = strdup(path);
    pthread_mutex_unlock(&found.mu);
}

// Walks the open folder `fd` (whose path is `path`), then closes it.
static void walk_fd(int fd, const char* path, int folder) {
    char* buf = xrealloc(NULL, kBuf);
    uint64_t bytes = 0;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, kBuf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            struct dirent64* d = (struct dirent64*)(buf + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            unsigned char type = d->d_type;
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (folder >= 0) {
                if (type == DT_REG) {
                    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                        bytes += (uint64_t)st.st_size;
                    continue;
                }
            } else if (strcmp(name, ".git") == 0) {
                continue;
            }
            if (type != DT_DIR) continue;
            char* sub = join(path, name);
            if (folder < 0 && strcmp(name, "node_modules") == 0) {
                record(sub);
                free(sub);
                continue;
            }
            if (pool.threads > 1 && others_idle()) {
                pthread_mutex_lock(&pool.mu);
                push_locked(sub, folder);
                pthread_mutex_unlock(&pool.mu);
                continue;
            }
            const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk_fd(child, sub, folder);
            free(sub);
        }
    }
    close(fd);
    free(buf);
    if (bytes) atomic_fetch_add_explicit(&sizes[folder], bytes, memory_order_relaxed);
}

static void* worker(void* arg) {
    (void)arg;
    pthread_mutex_lock(&pool.mu);
    for (;;) {
        while (pool.count == 0 && !pool.done) {
            if (++pool.idle == pool.threads) {
                pool.done = 1;  // nothing queued and nobody walking: the phase is over
                pthread_cond_broadcast(&pool.cv);
                break;
            }
            pthread_cond_wait(&pool.cv, &pool.mu);
            --pool.idle;
        }
        if (pool.done) break;
        Item it = pool.items[--pool.count];
        pthread_mutex_unlock(&pool.mu);
        const int fd = open(it.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (it.folder >= 0 ? O_NOFOLLOW : 0));
        if (fd >= 0) walk_fd(fd, it.path, it.folder);
        free(it.path);
        pthread_mutex_lock(&pool.mu);
    }
    pthread_mutex_unlock(&pool.mu);
    return NULL;
}

static void run_phase(void) {
    pool.idle = 0;
    pool.done = 0;
    pthread_t* t = xrealloc(NULL, sizeof(pthread_t) * (size_t)pool.threads);
    for (int i = 0; i < pool.threads; ++i)
        if (pthread_create(&t[i], NULL, worker, NULL) != 0) die("pthread_create");
    for (int i = 0; i < pool.threads; ++i) pthread_join(t[i], NULL);
    free(t);
}

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    int threads = 1, opt;
    while ((opt = getopt(argc, argv, "t:")) != -1) {
        if (opt == 't' && (threads = atoi(optarg)) >= 1) continue;
        fprintf(stderr, "usage: walker [-t THREADS] ROOT\n");
        return 2;
    }
    if (optind != argc - 1) {
        fprintf(stderr, "usage: walker [-t THREADS] ROOT\n");
        return 2;
    }
    pool.threads = threads;
    const double t0 = now();
    pthread_mutex_lock(&pool.mu);
    push_locked(strdup(argv[optind]), -1);
    pthread_mutex_unlock(&pool.mu);
    run_phase();
    const double t1 = now();

    sizes = calloc(found.count ? found.count : 1, sizeof(*sizes));
    if (!sizes) die("calloc");
    pthread_mutex_lock(&pool.mu);
    for (size_t i = found.count; i-- > 0;) push_locked(strdup(found.paths[i]), (int)i);
    pthread_mutex_unlock(&pool.mu);
    run_phase();
    const double t2 = now();

    uint64_t total = 0;
    for (size_t i = 0; i < found.count; ++i) {
        printf("%llu\t%s\n", (unsigned long long)sizes[i], found.paths[i]);
        total += sizes[i];
    }
    fprintf(stderr, "walker: %d threads, %zu folders, %llu bytes; find %.3f s, size %.3f s, whole %.3f s\n", threads,
            found.count, (unsigned long long)total, t1 - t0, t2 - t1, t2 - t0);
    return 0;
}
