/* A stand-in for the ALSA sequencer, preloaded into Qtractor by
 * scripts/screenshots.sh on machines without /dev/snd/seq (containers,
 * virtual machines without sound modules), where Qtractor refuses to start
 * its engine and so cannot insert a plug-in.
 *
 * It answers only the calls that would reach the kernel device: one client,
 * ports and a queue that exist in name only, no other clients to connect
 * to, no events in or out. Everything Qtractor does with audio goes through
 * JACK as usual; MIDI simply has nowhere to go. The info-record accessors
 * (the *_sizeof, *_get_* and *_set_* calls) stay alsa-lib's own, since they
 * never touch the device.
 *
 * Built by the screenshot script into its scratch folder:
 *   cc -shared -fPIC -o standin.so scripts/alsa-seq-standin.c
 */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

struct standin_seq {
    int wake[2]; /* a pipe nothing is ever written to: poll never wakes */
    int nextPort;
};

typedef struct standin_seq seq_t;

int snd_seq_open(seq_t** handle, const char* name, int streams, int mode)
{
    (void)name;
    (void)streams;
    (void)mode;
    seq_t* seq = calloc(1, sizeof *seq);
    if (seq == NULL) {
        return -ENOMEM;
    }
    if (pipe(seq->wake) != 0) {
        free(seq);
        return -errno;
    }
    *handle = seq;
    return 0;
}

int snd_seq_close(seq_t* seq)
{
    if (seq != NULL) {
        close(seq->wake[0]);
        close(seq->wake[1]);
        free(seq);
    }
    return 0;
}

int snd_seq_client_id(seq_t* seq)
{
    (void)seq;
    return 128; /* the first client number ALSA gives applications */
}

int snd_seq_set_client_name(seq_t* seq, const char* name)
{
    (void)seq;
    (void)name;
    return 0;
}

int snd_seq_create_simple_port(seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void)name;
    (void)caps;
    (void)type;
    return seq->nextPort++;
}

int snd_seq_poll_descriptors_count(seq_t* seq, short events)
{
    (void)seq;
    (void)events;
    return 1;
}

int snd_seq_poll_descriptors(seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    (void)events;
    if (space < 1) {
        return 0;
    }
    pfds[0].fd = seq->wake[0];
    pfds[0].events = POLLIN;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_event_input(seq_t* seq, void** ev)
{
    (void)seq;
    *ev = NULL;
    return -EAGAIN;
}

/* Calls that succeed and do nothing. */
#define STANDIN_OK(name, ...)            \
    int name(seq_t* seq, ##__VA_ARGS__)  \
    {                                    \
        (void)seq;                       \
        return 0;                        \
    }

STANDIN_OK(snd_seq_delete_simple_port, int port)
STANDIN_OK(snd_seq_alloc_queue)
STANDIN_OK(snd_seq_free_queue, int q)
STANDIN_OK(snd_seq_control_queue, int q, int type, int value, void* ev)
STANDIN_OK(snd_seq_drain_output)
STANDIN_OK(snd_seq_drop_input)
STANDIN_OK(snd_seq_drop_output)
STANDIN_OK(snd_seq_event_input_pending, int fetch)
STANDIN_OK(snd_seq_event_output, void* ev)
STANDIN_OK(snd_seq_event_output_direct, void* ev)
STANDIN_OK(snd_seq_get_port_info, int port, void* info)
STANDIN_OK(snd_seq_set_port_info, int port, void* info)
STANDIN_OK(snd_seq_get_queue_status, int q, void* status)
STANDIN_OK(snd_seq_get_queue_tempo, int q, void* tempo)
STANDIN_OK(snd_seq_set_queue_tempo, int q, void* tempo)
STANDIN_OK(snd_seq_set_queue_timer, int q, void* timer)
STANDIN_OK(snd_seq_remove_events, void* rmp)
STANDIN_OK(snd_seq_subscribe_port, void* sub)
STANDIN_OK(snd_seq_unsubscribe_port, void* sub)

/* Queries: there is nobody else on this sequencer. */
#define STANDIN_NONE(name, ...)          \
    int name(seq_t* seq, ##__VA_ARGS__)  \
    {                                    \
        (void)seq;                       \
        return -ENOENT;                  \
    }

STANDIN_NONE(snd_seq_get_any_client_info, int client, void* info)
STANDIN_NONE(snd_seq_get_any_port_info, int client, int port, void* info)
STANDIN_NONE(snd_seq_query_next_client, void* info)
STANDIN_NONE(snd_seq_query_next_port, void* info)
STANDIN_NONE(snd_seq_query_port_subscribers, void* subs)
