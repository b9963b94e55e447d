<hr><p class="foot">~~Catalogue~~ <--DATABASE-->, ~~next record number~~ <--MAXIMUMMFN-->; <--TIME--></p>
</body></html>
