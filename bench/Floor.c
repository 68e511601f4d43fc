/* See Floor.h. Nothing here is shared with the client layer it measures. */
#include "Floor.h"

#include <ibase.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Uses the monotonic clock, so run->ms is not moved by changes to the wall clock. */
static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Joins every message in the status vector into run->error, separated by "; " and cut off at the
   buffer's size; it always returns -1, so callers can return its result directly. */
static int fail(struct floor_run* run, const ISC_STATUS* status)
{
    const ISC_STATUS* p = status;
    char line[256];
    run->error[0] = 0;
    while (fb_interpret(line, sizeof line, &p) > 0) {
        if (run->error[0]) strncat(run->error, "; ", sizeof run->error - strlen(run->error) - 1);
        strncat(run->error, line, sizeof run->error - strlen(run->error) - 1);
    }
    return -1;
}

/* Gives a zeroed descriptor with slots for n columns, and at least one slot when n is zero or
   less. */
static XSQLDA* sqlda(int n)
{
    XSQLDA* d = (XSQLDA*)calloc(1, XSQLDA_LENGTH(n < 1 ? 1 : n));
    d->version = SQLDA_VERSION1;
    d->sqln = (short)(n < 1 ? 1 : n);
    return d;
}

/* Appends the tag, one length byte and the value's bytes, then moves *at past them. */
static void add_param(char* dpb, int* at, char tag, const char* value)
{
    const size_t n = strlen(value);
    dpb[(*at)++] = tag;
    dpb[(*at)++] = (char)n;
    memcpy(dpb + *at, value, n);
    *at += (int)n;
}

/* Prepares, executes and fetches one statement in tr; adds its rows. */
static int fetch_all(isc_db_handle* db, isc_tr_handle* tr, const char* sql, struct floor_run* run)
{
    ISC_STATUS_ARRAY st;
    isc_stmt_handle stmt = 0;
    XSQLDA* out = sqlda(32);
    char* buffers = NULL;
    short* nulls = NULL;
    int result = 0;
    if (isc_dsql_allocate_statement(st, db, &stmt) || isc_dsql_prepare(st, tr, &stmt, 0, sql, 1, out)) {
        free(out);
        return fail(run, st);
    }
    /* The prepare described into only 32 slots; a statement with more columns gets a descriptor of
       its real width and is described again. */
    if (out->sqld > out->sqln) {
        const int n = out->sqld;
        free(out);
        out = sqlda(n);
        if (isc_dsql_describe(st, &stmt, 1, out)) {
            result = fail(run, st);
            goto done;
        }
    }
    {
        /* Each column's buffer: its length, two more for a VARCHAR's count, aligned to 8. */
        const int columns = out->sqld > 0 ? out->sqld : 1;
        size_t size = 0;
        /* Example: a VARCHAR column with sqllen 10 takes (10 + 2 + 7) / 8 * 8 = 16 bytes, so each
           column's buffer starts on an 8-byte boundary. */
        for (int i = 0; i < out->sqld; ++i) size += ((size_t)(unsigned short)out->sqlvar[i].sqllen + 2 + 7) / 8 * 8;
        /* The extra 8 bytes keep the allocation nonzero when the statement has no columns. */
        buffers = (char*)malloc(size + 8);
        nulls = (short*)calloc((size_t)columns, sizeof(short));
        size = 0;
        for (int i = 0; i < out->sqld; ++i) {
            out->sqlvar[i].sqldata = buffers + size;
            out->sqlvar[i].sqlind = &nulls[i];
            size += ((size_t)(unsigned short)out->sqlvar[i].sqllen + 2 + 7) / 8 * 8;
        }
    }
    if (isc_dsql_execute(st, tr, &stmt, 1, NULL)) {
        result = fail(run, st);
        goto done;
    }
    for (;;) {
        const ISC_STATUS r = isc_dsql_fetch(st, &stmt, 1, out);
        /* Status 100 is the end of the cursor; rows are only counted, and no column is read. */
        if (r == 100) break;
        if (r != 0) {
            result = fail(run, st);
            goto done;
        }
        ++run->rows;
    }
/* Every path after the statement was allocated ends here, so the handle and all three buffers are
   freed on failure too. */
done:
    isc_dsql_free_statement(st, &stmt, DSQL_drop);
    free(buffers);
    free(nulls);
    free(out);
    return result;
}

/* Cancels the attachment's running statement once limit_ms have passed, unless told to stop first. */
struct watchdog {
    isc_db_handle* db;
    double limit_ms;
    int done;
    int fired;
    pthread_mutex_t lock;
    pthread_cond_t wake;
};

static void* watch(void* arg)
{
    struct watchdog* w = (struct watchdog*)arg;
    struct timespec until;
    /* The deadline is on the realtime clock because pthread_cond_timedwait measures against it by
       default. Example: 2500 ms adds 2 s and 500000000 ns, and a sum of 1e9 ns or more carries
       into the seconds. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += (time_t)(w->limit_ms / 1000.0);
    until.tv_nsec += (long)((w->limit_ms - (double)(long)(w->limit_ms / 1000.0) * 1000.0) * 1e6);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&w->lock);
    while (!w->done)
        if (pthread_cond_timedwait(&w->wake, &w->lock, &until) != 0) break;
    /* fired is set under the lock and read only after the join, so fetch_statements sees it. */
    if (!w->done) {
        ISC_STATUS_ARRAY st;
        w->fired = 1;
        /* The running statement then fails, and that failure comes back through fetch_all as an
           ordinary error. */
        fb_cancel_operation(st, w->db, fb_cancel_raise);
    }
    pthread_mutex_unlock(&w->lock);
    return NULL;
}

static int fetch_statements(isc_db_handle* db, const char* const* statements, int count, double limit_ms,
                            struct floor_run* run);

int floor_fetch(const char* path, const char* user, const char* password, const char* charset,
                const char* const* statements, int count, struct floor_run* run)
{
    return floor_fetch_within(path, user, password, charset, statements, count, 0, run);
}

int floor_fetch_within(const char* path, const char* user, const char* password, const char* charset,
                       const char* const* statements, int count, double limit_ms, struct floor_run* run)
{
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    char dpb[512];
    int n = 0;
    run->ms = 0;
    run->rows = 0;
    run->error[0] = 0;
    dpb[n++] = isc_dpb_version1;
    if (user && *user) add_param(dpb, &n, isc_dpb_user_name, user);
    if (password && *password) add_param(dpb, &n, isc_dpb_password, password);
    /* The charset is always added, so it must not be null. */
    add_param(dpb, &n, isc_dpb_lc_ctype, charset);
    /* The dialect takes a length byte of 4, then the value 1 as four little-endian bytes. */
    dpb[n++] = isc_dpb_sql_dialect;
    dpb[n++] = 4;
    dpb[n++] = 1;
    dpb[n++] = 0;
    dpb[n++] = 0;
    dpb[n++] = 0;
    if (isc_attach_database(st, 0, path, &db, (short)n, dpb)) return fail(run, st);
    {
        const int result = fetch_statements(&db, statements, count, limit_ms, run);
        /* Detaches whatever the statements returned; the result comes from them, not from the
           detach. */
        isc_detach_database(st, &db);
        return result;
    }
}

static int fetch_statements(isc_db_handle* db_handle, const char* const* statements, int count, double limit_ms,
                            struct floor_run* run)
{
    ISC_STATUS_ARRAY st;
    isc_tr_handle tr = 0;
    /* The whole run is one read-committed, record-version, no-wait transaction that may write. */
    static char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                         isc_tpb_nowait};
    struct watchdog w;
    pthread_t thread;
    int result = 0;
    double start;
    w.db = db_handle;
    w.limit_ms = limit_ms;
    w.done = 0;
    w.fired = 0;
    pthread_mutex_init(&w.lock, NULL);
    pthread_cond_init(&w.wake, NULL);
    /* The thread exists only when a limit is set, so the join below checks the same condition. */
    if (limit_ms > 0) pthread_create(&thread, NULL, watch, &w);

    start = now_ms();
    if (isc_start_transaction(st, &tr, 1, db_handle, (unsigned short)sizeof tpb, tpb)) {
        result = fail(run, st);
    } else {
        /* Stops at the first statement that fails, and the rows counted so far stay in run->rows. */
        for (int i = 0; i < count && result == 0; ++i) result = fetch_all(db_handle, &tr, statements[i], run);
        if (result != 0) {
            /* The rollback has its own status, so run->error keeps the failing statement's
               message. */
            ISC_STATUS_ARRAY st2;
            isc_rollback_transaction(st2, &tr);
        } else if (isc_commit_transaction(st, &tr)) {
            result = fail(run, st);
        }
    }
    /* The time is taken before the watchdog is stopped, so the join is not counted. */
    run->ms = now_ms() - start;
    if (limit_ms > 0) {
        pthread_mutex_lock(&w.lock);
        /* done is set under the lock before the signal, so the watchdog sees it either before it
           waits or when it wakes. */
        w.done = 1;
        pthread_cond_signal(&w.wake);
        pthread_mutex_unlock(&w.lock);
        pthread_join(thread, NULL);
    }
    pthread_mutex_destroy(&w.lock);
    pthread_cond_destroy(&w.wake);
    /* The run returns -2 only when a statement failed and the watchdog had fired; a successful run
       returns 0 even if the watchdog fired late. */
    return result != 0 && w.fired ? -2 : result;
}
