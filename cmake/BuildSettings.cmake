# Hosts and identity fixed at build time. Every one can be overridden with -D on the cmake line.
set(QM_PORTAL_HOST   "app.quillmont.com"     CACHE STRING "Host of the portal (https, default port)")
# Every request to this host is answered from the embedded table or refused, so no real site can answer it.
set(QM_INTERNAL_HOST "quillmont.localhost"   CACHE STRING "Host of the built-in pages (http)")
set(QM_IPC_HOST      "ipc.localhost"         CACHE STRING "Host of the command bridge named in the page policy")
set(QM_SIGN_IN_HOSTS "accounts.google.com;login.microsoftonline.com" CACHE STRING "The two sign-in hosts")
set(QM_DOWNLOAD_HOST "download.quillmont.com" CACHE STRING "Host of updates and kit releases")
set(QM_SEARCH_HOST   "duckduckgo.com"        CACHE STRING "Web search engine of new web tabs")
set(QM_OWN_DOMAINS   "quillmont.com;quillmont.app;quillmontlabs.com" CACHE STRING "The product's two domains and the maker's company domain, where pages are never changed")
set(QM_VERSION       "${PROJECT_VERSION}")
set(QM_RELEASE_PUBLIC_KEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkZBOTg0QURCQTNENzI4RApSV1NOY2oyNnJZU3BMNXBja1huTlBubHllTXl4Wk5wZkw3U1dkSTJ1ZXhmNFozcXhtOWNYMGt2bgo=" CACHE STRING "base64 of the minisign public key file that signs updates and kit releases")
