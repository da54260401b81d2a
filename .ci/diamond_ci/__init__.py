"""CI's Python, which every check of .ci imports, each distribution
family's among them, a module to a concern:

    process        how a check starts and fails, runs commands and keeps
                   their logs, and the commands of the docs that it runs
    builds         what a build folder and its logs say: the release facts,
                   the hardening options, the tests that passed or skipped
    releases       the release settings that CI releases with, throwaway
                   keys, and a release folder of the commit, signed or not
    server         a folder served on loopback, as a download site serves it
    architectures  the table of architectures, filtered
    downloads      the checks of a release's downloads: the settings they
                   name, and the SBOM against them

A script of .ci imports it as it stands beside it."""
