# Read by ctest before it starts any test (the top directory's TEST_INCLUDE_FILES): what the
# tests inherit from the environment ctest runs in. The tests reach their peers on 127.0.0.1, and
# the proxies of a machine's environment (a company image often sets them) would take curl's,
# Python's and gRPC's requests to a proxy instead; a test that checks the proxy settings sets
# them itself.
foreach(name http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY grpc_proxy)
  unset(ENV{${name}})
endforeach()
