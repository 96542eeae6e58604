/* A backend's use of libvraxeg-server (vraxeg/server.h): open an app once,
 * then verify what it signed and open what it sealed, from several
 * threads at once. Build it with
 *
 *   cc -std=c11 -I include docs/server_example.c -L build/default/server \
 *      -lvraxeg-server -lpthread -o server_example
 *
 * and run it with what one request of the app carried:
 *
 *   server_example CONFIG CERT RECEIVER_KEY DATA SIGNATURE
 *                  TOKEN KEY_TEXT SUITE IMEI IMSI ENVELOPE A B STORED
 *
 * CONFIG is the app's packing configuration, CERT its signing certificate,
 * RECEIVER_KEY the SafeExtend receiver's private key; SIGNATURE is what
 * getZubSignByte returned for DATA; TOKEN a security body sealed with
 * KEY_TEXT under SUITE (a number) for the device texts IMEI and IMSI, with
 * application key 0 as its secret; ENVELOPE a SafeExtend envelope under
 * the texts A and B; STORED a String the dynamic store kept on that
 * device. Exit status 0 when everything verified and opened. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vraxeg/server.h"

static vraxeg_server_bytes text_bytes(const char* text) {
  vraxeg_server_bytes bytes = {(const uint8_t*)text, strlen(text)};
  return bytes;
}

/* One call of getZubSignByte over data, as the app made it. */
static vraxeg_server_call sign_call(const char* data) {
  vraxeg_server_call call;
  memset(&call, 0, sizeof(call));
  call.method = "getZubSignByte";
  call.data = text_bytes(data);
  return call;
}

static vraxeg_server_output value_output(const char* value) {
  vraxeg_server_output output;
  memset(&output, 0, sizeof(output));
  output.kind = VRAXEG_SERVER_VALUE;
  output.value = text_bytes(value);
  return output;
}

struct worker {
  const vraxeg_server_app* app;
  const char* data;
  const char* signature;
  int wrong;
};

/* Every thread verifies through the same app: it is only read. */
static void* verify_many(void* argument) {
  struct worker* w = argument;
  const vraxeg_server_call call = sign_call(w->data);
  const vraxeg_server_output output = value_output(w->signature);
  for (int i = 0; i < 1000; ++i) {
    if (vraxeg_server_verify(w->app, &call, &output, NULL, NULL) != VRAXEG_SERVER_OK) ++w->wrong;
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 15) {
    fprintf(stderr,
            "usage: %s CONFIG CERT RECEIVER_KEY DATA SIGNATURE TOKEN KEY_TEXT SUITE IMEI IMSI "
            "ENVELOPE A B STORED\n",
            argv[0]);
    return 2;
  }
  const char *config = argv[1], *cert = argv[2], *receiver_key = argv[3], *data = argv[4],
             *signature = argv[5], *token = argv[6], *key_text = argv[7], *imei = argv[9],
             *imsi = argv[10], *envelope = argv[11], *a = argv[12], *b = argv[13],
             *stored = argv[14];
  const int32_t suite = (int32_t)strtoll(argv[8], NULL, 0);
  int failures = 0;
  vraxeg_server_status status;

  /* Open once, at start-up. Without VRAXEG_SERVER_ALLOW_EXPECTED the app
   * answers match or mismatch and never hands out a signature. */
  vraxeg_server_app_options options;
  memset(&options, 0, sizeof(options));
  options.name = "shop";
  options.config_path = config;
  options.certificate_path = cert;
  options.receiver_key_path = receiver_key;
  vraxeg_server_app* app = NULL;
  if (vraxeg_server_app_open(&options, &app, &status) != VRAXEG_SERVER_OK) {
    fprintf(stderr, "open: %s: %s\n", vraxeg_server_code_name(status.code), status.message);
    return 1;
  }

  /* The request's signature, and the same with one character changed. */
  const vraxeg_server_call call = sign_call(data);
  vraxeg_server_output output = value_output(signature);
  int kind = -1;
  int code = vraxeg_server_verify(app, &call, &output, &kind, &status);
  printf("verify: %s (the method answers kind %d)\n", vraxeg_server_code_name(code), kind);
  failures += code != VRAXEG_SERVER_OK;
  const size_t length = strlen(signature);
  char* tampered = malloc(length + 1);
  if (tampered == NULL) return 1;
  memcpy(tampered, signature, length + 1);
  tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
  output = value_output(tampered);
  code = vraxeg_server_verify(app, &call, &output, NULL, &status);
  printf("verify tampered: %s\n", vraxeg_server_code_name(code));
  failures += code != VRAXEG_SERVER_MISMATCH;
  free(tampered);

  vraxeg_server_answer answer;
  memset(&answer, 0, sizeof(answer));
  code = vraxeg_server_expected(app, &call, &answer, &status);
  printf("expected: %s\n", vraxeg_server_code_name(code));
  failures += code != VRAXEG_SERVER_NOT_ENTITLED;

  /* The security body: the secret is the configuration's application key 0
   * (secret.data NULL, index 0). */
  vraxeg_server_token_request request;
  memset(&request, 0, sizeof(request));
  request.token = text_bytes(token);
  request.imei = imei;
  request.imsi = imsi;
  request.key_text = key_text;
  request.suite = suite;
  vraxeg_server_token body;
  memset(&body, 0, sizeof(body));
  code = vraxeg_server_open_token(app, &request, &body, &status);
  if (code == VRAXEG_SERVER_OK) {
    printf("token: prefix %s, payload %zu bytes, agree %d", body.version_prefix,
           body.payload_length, body.identifiers_agree);
    for (size_t i = 0; i < VRAXEG_SERVER_PROPERTY_COUNT; ++i) {
      printf(", %s=%s", vraxeg_server_property_name(i), body.properties[i]);
    }
    printf("\n");
    failures += !body.identifiers_agree;
  } else {
    printf("token: %s: %s\n", vraxeg_server_code_name(code), status.message);
    ++failures;
  }
  vraxeg_server_token_clear(&body);

  vraxeg_server_envelope report;
  memset(&report, 0, sizeof(report));
  code = vraxeg_server_open_envelope(app, text_bytes(envelope), text_bytes(a), text_bytes(b),
                                     &report, &status);
  if (code == VRAXEG_SERVER_OK) {
    for (size_t i = 0; i < report.line_count; ++i) printf("envelope %zu: %s\n", i, report.lines[i]);
  } else {
    printf("envelope: %s: %s\n", vraxeg_server_code_name(code), status.message);
    ++failures;
  }
  vraxeg_server_envelope_clear(&report);

  vraxeg_server_stored value;
  memset(&value, 0, sizeof(value));
  code = vraxeg_server_open_stored(app, imei, imsi, text_bytes(stored), VRAXEG_SERVER_TYPE_STRING,
                                   &value, &status);
  if (code == VRAXEG_SERVER_OK) {
    printf("stored: %s\n", value.value);
  } else {
    printf("stored: %s: %s\n", vraxeg_server_code_name(code), status.message);
    ++failures;
  }
  vraxeg_server_stored_clear(&value);

  /* Four threads through the one app. */
  enum { kThreads = 4 };
  pthread_t threads[kThreads];
  struct worker workers[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    workers[i].app = app;
    workers[i].data = data;
    workers[i].signature = signature;
    workers[i].wrong = 0;
    if (pthread_create(&threads[i], NULL, verify_many, &workers[i]) != 0) return 1;
  }
  int wrong = 0;
  for (int i = 0; i < kThreads; ++i) {
    pthread_join(threads[i], NULL);
    wrong += workers[i].wrong;
  }
  printf("threads: %d x 1000 verified, %d wrong\n", kThreads, wrong);
  failures += wrong != 0;

  vraxeg_server_app_close(app);
  return failures == 0 ? 0 : 1;
}
