import sys

from spotter_cli.main import main

sys.exit(main())
