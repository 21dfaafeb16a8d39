// The least work a relay can do for one prompt, to measure morvek's /api/llm/query against.
// One request at a time, blocking, one thread: it asks the upstream for the generation, takes
// the chunked reply as it comes (each chunk's data received straight into one buffer, so the
// stream lies whole), copies each line's "response" text out with memmem and memchr (the simple
// escapes decoded, so the text is the same bytes morvek answers; no JSON parser, no UTF-8 check,
// no HTML escaping: bench/run.sh checks that the bench's stream needs none) and answers it as
// morvek's console does. Buffers are allocated once and reused. Whatever a real relay does
// beyond this (JSON, UTF-8 checks, HTML escaping, history, threads) is morvek's overhead.
// Build: gcc -O2 -o least-relay least-relay.c
// Usage: least-relay PORT UPSTREAM_PORT (the upstream answers POST /api/generate, chunked)
#define _GNU_SOURCE
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int dial(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in a = {
      .sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(0x7f000001)};
  if (connect(s, (struct sockaddr*)&a, sizeof a)) {
    perror("connect");
    close(s);
    return -1;
  }
  return s;
}

static int send_all(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return -1;
    p += w;
    n -= w;
  }
  return 0;
}

// Reads one HTTP head (and the request's small body) from a client; returns 0 at EOF.
static int read_request(int fd, char* buf, size_t cap) {
  size_t got = 0;
  char* end = NULL;
  while (!(end = memmem(buf, got, "\r\n\r\n", 4))) {
    ssize_t r = recv(fd, buf + got, cap - 1 - got, 0);
    if (r <= 0) return 0;
    got += r;
  }
  buf[got] = 0;
  char* cl = strcasestr(buf, "content-length:");
  size_t need = (end - buf) + 4 + (cl && cl < end ? strtoul(cl + 15, NULL, 10) : 0);
  while (got < need) {
    ssize_t r = recv(fd, buf + got, cap - got, 0);
    if (r <= 0) return 0;
    got += r;
  }
  return 1;
}

// Copies the text from p (after its opening quote) to its closing quote into out, the escapes
// JSON writes for the bench's pieces decoded; returns the end of what was written.
static char* copy_text(const char* p, const char* line_end, char* out) {
  for (;;) {
    const char* q = memchr(p, '"', line_end - p);
    if (!q) return out;
    const char* b = memchr(p, '\\', q - p);
    const char* stop = b ? b : q;
    memcpy(out, p, stop - p);
    out += stop - p;
    if (!b) return out;
    static const char from[] = "nrtbf", to[] = "\n\r\t\b\f";
    const char* e = memchr(from, b[1], 5);
    *out++ = e ? to[e - from] : b[1];  // \" \\ \/ stand for themselves
    p = b + 2;
  }
}

// The upstream's reply as it arrives: body bytes and the texts copied out of its whole lines.
struct reply {
  char* in;  // the body, de-chunked
  size_t len, scanned;
  char* out;  // the texts, one after the other
  size_t w;
};

static void copy_texts(struct reply* r) {
  char* nl;
  while ((nl = memchr(r->in + r->scanned, '\n', r->len - r->scanned))) {
    char* line = r->in + r->scanned;
    char* k = memmem(line, nl - line, "\"response\":\"", 12);
    if (k) r->w = copy_text(k + 12, nl, r->out + r->w) - r->out;
    r->scanned = nl + 1 - r->in;
  }
}

// Takes the reply: the head and the chunk framing through `frame`, each chunk's data received
// straight into r->in. Returns 0 after the last chunk, -1 when the upstream went away.
static int take_reply(int u, struct reply* r, size_t in_cap) {
  static char frame[65536];
  size_t from = 0, to = 0, left = 0;  // frame[from, to) unread; data bytes left in this chunk
  int in_body = 0;
  for (;;) {
    if (left && from < to) {  // data that came in with the framing
      size_t n = to - from < left ? to - from : left;
      memcpy(r->in + r->len, frame + from, n);
      from += n, r->len += n, left -= n;
      copy_texts(r);
      continue;
    }
    if (left) {
      ssize_t got = recv(u, r->in + r->len, left < in_cap - r->len ? left : in_cap - r->len, 0);
      if (got <= 0) return -1;
      r->len += got, left -= got;
      copy_texts(r);
      continue;
    }
    char* end = memmem(frame + from, to - from, in_body ? "\r\n" : "\r\n\r\n", in_body ? 2 : 4);
    if (end && !in_body) {
      from = end + 4 - frame, in_body = 1;
      continue;
    }
    if (end && end == frame + from) {  // the CRLF after a chunk's data
      from += 2;
      continue;
    }
    if (end) {
      left = strtoul(frame + from, NULL, 16);
      from = end + 2 - frame;
      if (!left) return 0;  // the last chunk; the bench's upstream sends no trailer
      continue;
    }
    memmove(frame, frame + from, to - from);
    to -= from, from = 0;
    ssize_t got = recv(u, frame + to, sizeof frame - to, 0);
    if (got <= 0) return -1;
    to += got;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: least-relay PORT UPSTREAM_PORT\n");
    return 2;
  }
  int port = atoi(argv[1]), up = atoi(argv[2]), one = 1;
  size_t in_cap = 256u << 20, out_cap = 64u << 20;
  char *in = malloc(in_cap), *out = malloc(out_cap), req[65536];
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {
      .sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(0x7f000001)};
  if (bind(ls, (struct sockaddr*)&a, sizeof a) || listen(ls, 64)) {
    perror("listen");
    return 1;
  }
  static const char body[] = "{\"model\":\"bench\",\"prompt\":\"bench\",\"stream\":true}";
  char gen[512];
  int gen_len = snprintf(gen, sizeof gen,
                         "POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nContent-Length: %zu\r\n\r\n%s",
                         sizeof body - 1, body);
  static const char open_pre[] = "<pre style=\"white-space:pre-wrap;\">";
  for (;;) {
    int c = accept(ls, NULL, NULL);
    if (c < 0) continue;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (read_request(c, req, sizeof req)) {
      int u = dial(up);
      if (u < 0) break;
      size_t o = 512;  // room in front of the texts for the head
      memcpy(out + o, open_pre, sizeof open_pre - 1);
      struct reply r = {.in = in, .out = out, .w = o + sizeof open_pre - 1};
      if (send_all(u, gen, gen_len) || take_reply(u, &r, in_cap)) {
        close(u);
        break;
      }
      close(u);
      memcpy(out + r.w, "</pre>", 6);
      r.w += 6;
      char head[512];
      int h = snprintf(head, sizeof head,
                       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                       "Content-Length: %zu\r\n\r\n",
                       r.w - o);
      memcpy(out + o - h, head, h);
      if (send_all(c, out + o - h, r.w - o + h)) break;
    }
    close(c);
  }
}
