# Hosts and identity fixed at build time. Every one can be overridden with -D on the cmake line.
set(QM_PORTAL_HOST   "app.quillmont.com"     CACHE STRING "Host of the portal (https, default port)")
# Every request to this host is answered from the embedded table or refused, so no real site can answer it.
set(QM_INTERNAL_HOST "quillmont.localhost"   CACHE STRING "Host of the built-in pages (http)")
set(QM_IPC_HOST      "ipc.localhost"         CACHE STRING "Host of the command bridge named in the page policy")
set(QM_SIGN_IN_HOSTS "accounts.google.com;login.microsoftonline.com" CACHE STRING "The two sign-in hosts")
set(QM_DOWNLOAD_HOST "download.quillmont.com" CACHE STRING "Host of updates and kit releases")
set(QM_SEARCH_HOST   "duckduckgo.com"        CACHE STRING "Web search engine of new web tabs")
set(QM_OWN_DOMAINS   "quillmont.com;quillmont.app;quillmontlabs.com" CACHE STRING "The product's two domains and the maker's company domain, where pages are never changed")
# The numbers script compares a page's host, lower-cased and without a trailing dot, with each of
# these as they stand: a list that is not three such host names would silently guard nothing.
list(LENGTH QM_OWN_DOMAINS _qm_own_domain_count)
if(NOT _qm_own_domain_count EQUAL 3)
  message(FATAL_ERROR "QM_OWN_DOMAINS must name three domains separated by ';' (the product's two, then the maker's), not \"${QM_OWN_DOMAINS}\"")
endif()
foreach(_qm_domain IN LISTS QM_OWN_DOMAINS)
  if(NOT _qm_domain MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
    message(FATAL_ERROR "QM_OWN_DOMAINS: \"${_qm_domain}\" is not a lower-case host name")
  endif()
endforeach()
set(QM_VERSION       "${PROJECT_VERSION}")
set(QM_RELEASE_PUBLIC_KEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkZBOTg0QURCQTNENzI4RApSV1NOY2oyNnJZU3BMNXBja1huTlBubHllTXl4Wk5wZkw3U1dkSTJ1ZXhmNFozcXhtOWNYMGt2bgo=" CACHE STRING "base64 of the minisign public key file that signs updates and kit releases")
