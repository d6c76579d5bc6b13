# Cores built on other cores: target_link_libraries(alg_<name> PUBLIC alg_<other>).
