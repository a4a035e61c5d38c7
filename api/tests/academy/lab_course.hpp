#pragma once
// The course the running-lab tests work on, as text: one unit whose lessons each hold a lab made
// to show one side of the lab's start, steps and stop.
#include <string>

#include "api/tests/academy/lab_fixture.hpp"

namespace tavrel::api::academy_testing {

inline const char* const lab_unit_yaml = R"(id: labs
title: Labs
summary: Labs for the tests.
color: "#4A90C2"
image: labs
badge: { id: lab-badge, name: Lab Badge, description: Finish the labs. }
)";

inline std::string lab_quiz() {
    return R"(quiz:
  - question: Q1?
    options: [a, b]
    answer: 0
    explain: Because.
  - question: Q2?
    options: [a, b]
    answer: 1
    explain: Because.
  - question: Q3?
    options: [a, b]
    answer: 0
    explain: Because.
)";
}

inline std::string lab_lesson(const std::string& id, const std::string& lab) {
    return "---\nid: " + id + "\ntitle: " + id + "\nsummary: The " + id + " lab.\nminutes: 3\nlab:\n" + lab +
           lab_quiz() + "---\nText of " + id + ".\n";
}

// One step that only a typed answer does.
inline const char* const answer_step = R"(  steps:
    - text: "  Type 42.  "
      hints: [Think., Think harder., It is 42.]
      check: { answer: "42" }
      solution:
        - answer: "42"
)";

// `busy_port`: a port the test holds, which the second server of "busy" asks for; `escape`: the
// path of the second file of "escape", one that leaves the workspace.
inline CourseTexts lab_course(int busy_port = 1, const std::string& escape = "../outside.txt") {
    CourseTexts c;
    c.texts.emplace_back("00-labs/unit.yaml", lab_unit_yaml);
    c.texts.emplace_back("00-labs/01-plain.md", lab_lesson("plain", std::string(R"(  title: Plain
  goal: Nothing to start.
  minutes: 2
)") + answer_step));
    c.texts.emplace_back("00-labs/02-servers.md", lab_lesson("servers", std::string(R"(  title: Servers
  goal: Two servers, variables and a file.
  minutes: 5
  servers:
    api:
      name: Lab API
      kind: http
      http:
        routes:
          - method: GET
            path: /hello
            headers:
              - { key: content-type, value: text/plain }
            body: "word {{secret.word}} at {{request.path}}"
    dns:
      name: Lab DNS
      kind: dns
      dns:
        records:
          - { name: shop.lab.test, type: A, value: 192.0.2.7, ttl: 60 }
  vars:
    base: "{{api}}/v1"
    api: shadowed
    early: "{{late}}"
    late: "L {{base}} {{secret.word}} {{secret.pin}}"
  files:
    notes/hello.txt: "word={{secret.word}} dns={{dns_host}} base={{base}}"
  steps:
    - text: Send GET {{api}}/hello.
      hints: [One., Two., Three.]
      check:
        any: [{ answer: "never" }, { request: { server: api, path: /hello } }]
      solution:
        - send: { method: GET, url: "{{api}}/hello" }
    - text: Type the word.
      check:
        all: [{ all: [{ answer: "{{secret.word}}" }] }]
      solution:
        - answer: "{{secret.word}}"
    - text: Probe it.
      check:
        all:
          - any: [{ probe: { kind: http, path: /hello, expect: { status: 200 } } }]
      solution:
        - wait: 1
)")));
    c.texts.emplace_back("00-labs/03-secure.md", lab_lesson("secure", std::string(R"(  title: Secure
  goal: The HTTPS practice server.
  minutes: 2
  playground: { tls: true }
)") + answer_step));
    c.texts.emplace_back("00-labs/04-practice.md", lab_lesson("practice", std::string(R"(  title: Practice
  goal: The plain and gRPC practice servers.
  minutes: 2
  playground: { http: true, grpc: true }
)") + answer_step));
    c.texts.emplace_back("00-labs/05-busy.md", lab_lesson("busy", std::string(R"(  title: Busy
  goal: The second server cannot bind.
  minutes: 2
  servers:
    first:
      name: First
      kind: http
      http: { routes: [{ method: GET, path: /, body: one }] }
    second:
      name: Second
      kind: http
      port: )") + std::to_string(busy_port) + R"(
      http: { routes: [{ method: GET, path: /, body: two }] }
)" + answer_step));
    c.texts.emplace_back("00-labs/06-escape.md", lab_lesson("escape", std::string(R"(  title: Escape
  goal: A file outside the workspace.
  minutes: 2
  files:
    good.txt: "kept"
    ')") + escape + R"(': "never"
)" + answer_step));
    c.texts.emplace_back("00-labs/07-reading.md", "---\nid: reading\ntitle: Reading\nsummary: No lab.\nminutes: 1\n" +
                                                      lab_quiz() + "---\nRead me.\n");
    return c;
}

}  // namespace tavrel::api::academy_testing
