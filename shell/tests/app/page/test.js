// The test page's own script: tells the test program when the first script ran.
window.firstScriptRan = true;
window.__ZARTO_SHELL__.invoke('first_script');
