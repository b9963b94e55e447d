<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><link rel="icon" href="data:,"><title>Catalogue <--DATABASE--></title>
<style>
body { font-family: sans-serif; margin: 2em; max-width: 60em; }
.rec { margin: .6em 0; } .rec .n { color: #777; } mark.hit { background: #ffe066; }
nav a { margin-right: 1em; } nav.portions form { display: inline; } h3 { margin-bottom: .2em; border-bottom: 1px solid #ccc; }
</style></head><body>
<nav><a id="home" href="<--CGI_PATH-->?C21COM=F&amp;I21DBN=<--DATABASE-->">Search</a>
<a id="dictionary" href="<--CGI_PATH-->?C21COM=T&amp;I21DBN=<--DATABASE-->&amp;T21PRF=K=&amp;T21CNR=20">Dictionary</a></nav>
<h1>Library catalogue</h1>
